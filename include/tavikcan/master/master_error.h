/// \file
/// The master library's own refusal, and the kinds of failure its results report.
///
/// Where a driver call fails, the master library lets the client library's exceptions
/// (TavikCanInteropException, TavikCanInteropSdoException, ...) pass unchanged. It raises
/// MasterError only for what it refuses itself: a value text that is no value of its type,
/// a file that is no EDS or DCF, an entry name the file does not have or shares, a PDO
/// mapping that cannot be. Results that collect several transfers (a PDO procedure, a DCF
/// applied, entries read) do not raise for one failed transfer: they say in a Failure which
/// kind of failure it was, so that a front end can pick its exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// What kind of failure a result reports, or a MasterError is.
enum class Failure {
    kNone,         ///< no failure
    kFailed,       ///< any failure not listed below (a broken transfer, a value too large)
    kBadValue,     ///< a text, name or number the caller gave is unusable
    kBadFile,      ///< a file is unreadable or no EDS/DCF
    kNoAnswer,     ///< the node did not answer in time
    kRefused,      ///< the node refused (an SDO abort)
    kBridge,       ///< the connection to the bridge is missing, refused or lost
    kInterrupted,  ///< the host's transfer runner ended the transfer (TransferRunner)
};

/// "bad value", "node refused", ...: the kind in a few words.
const char* FailureName(Failure failure);

/// An error of the master library: its kind and a message in the user's terms.
class MasterError : public std::runtime_error {
  public:
    /// An error of kind `failure` with `message`.
    MasterError(Failure failure, const std::string& message)
        : std::runtime_error(message), failure_(failure) {}

    /// The kind of failure.
    Failure Kind() const noexcept { return failure_; }

  private:
    Failure failure_;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master
