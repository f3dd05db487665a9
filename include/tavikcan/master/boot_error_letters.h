/// \file
/// The error status letters A..O of the CiA 302-2 boot in one table: what each means in
/// words and what usually causes it, for reports and front ends alike. Plain data, safe
/// from any thread.
#pragma once

#include <span>

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One error status letter of the boot (CiA 302-2): what it means and what usually causes it.
struct BootErrorLetter {
    char letter = 'A';         ///< the letter, 'A' to 'O'
    const char* meaning = "";  ///< "device type differs"
    const char* cause = "";    ///< "another device at this node id, or the wrong DCF"
};

/// Every letter, A to O in order.
std::span<const BootErrorLetter> BootErrorLetters();
/// The letter's entry; null for a character that is no error letter (0: none).
const BootErrorLetter* FindBootErrorLetter(char letter);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
