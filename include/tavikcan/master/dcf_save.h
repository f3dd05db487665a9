/// \file
/// What `tavikcan dcf save` reads from a node, and the DCF it makes of what it read: the
/// EDS's content with the node's value as ParameterValue for each entry read, and
/// [DeviceComissioning] and [FileInfo] saying which node, which bus and when. Plain data in
/// and out: the reads themselves are node_entries.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/entry_reads.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// An entry of the EDS that the DCF gives no ParameterValue, and why.
struct DcfEntryNote {
    std::uint16_t index = 0;    ///< the entry's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::string name;           ///< "Identity object.Vendor-ID"
    std::string reason;         ///< why it has no ParameterValue, in words
};

/// What saving a node's DCF reads.
struct DcfSaveOptions {
    bool domains = false;         ///< read DOMAIN entries too
    std::int32_t maxSize = 4096;  ///< the largest string or domain read, in bytes
};

/// What saving a node's DCF reads from the node, and what it leaves out.
struct DcfSavePlan {
    std::vector<EntryToRead> reads;  ///< in index order
    /// In index order, not read: write-only entries, domains without `domains`, entries of
    /// a type that is no basic type (no DCF value could say what they hold).
    std::vector<DcfEntryNote> skipped;
};

/// The entries of `eds` to read, and those left out.
DcfSavePlan PlanDcfSave(const eds::EdsFile& eds, const DcfSaveOptions& options);

/// Local time, as [FileInfo] writes it ("hh:mmAM", "mm-dd-yyyy").
struct DcfFileTime {
    int year = 2000;  ///< the year, four digits
    int month = 1;    ///< 1..12
    int day = 1;      ///< 1..31
    int hour = 0;     ///< 0..23
    int minute = 0;   ///< 0..59
};

/// What the DCF says about where it comes from.
struct DcfOrigin {
    std::uint8_t node = 0;                      ///< the node id of [DeviceComissioning]
    std::optional<std::uint32_t> baudRateKbit;  ///< the bus's, where known; else no Baudrate
    std::string fileName;                       ///< FileName; empty: none known (stdout)
    DcfFileTime time;                           ///< when the DCF was made
    std::string program = "tavikcan";           ///< ModifiedBy / CreatedBy
};

/// The DCF BuildDcf made, and what it could not fill.
struct DcfSaveResult {
    eds::EdsFile dcf;       ///< the DCF, ready to write (eds::WriteEdsFile)
    std::size_t saved = 0;  ///< entries with a ParameterValue
    /// In index order: entries read but without ParameterValue, with the reason (the read
    /// failed, with the node's abort; not tried; a value no DCF text holds).
    std::vector<DcfEntryNote> failed;
};

/// The DCF of `eds` with `reads`, the results of plan.reads in their order. Every entry
/// read gives its value as ParameterValue: in the $NODEID form the EDS writes it in where
/// that gives the node's value for `origin.node` (so that the DCF follows the node id as
/// the EDS does), else as FormatValue writes it. No other entry has a ParameterValue, a
/// DCF given as the EDS included: the file says nothing that was not read. [FileInfo]:
/// FileName (removed without one), and ModificationDate/Time/ModifiedBy where the EDS has a
/// CreationDate, else CreationDate/Time (and CreatedBy where it names nobody).
/// [DeviceComissioning]: NodeID, Baudrate (removed where unknown), the EDS's other keys and
/// NodeName kept.
DcfSaveResult BuildDcf(const eds::EdsFile& eds, const DcfSavePlan& plan,
                       const std::vector<EntryRead>& reads, const DcfOrigin& origin);

/// "02:15PM": the time as [FileInfo] writes it.
std::string DcfTimeText(const DcfFileTime& time);
/// "05-14-2025": the date as [FileInfo] writes it.
std::string DcfDateText(const DcfFileTime& time);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
