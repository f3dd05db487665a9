/*
 * Builds the JSON document and the driver text line side by side, then prints one of them; a
 * failure to load the driver becomes part of the report, not an error exit.
 */
#include "version.h"

#include <iostream>

#include "errors.h"
#include "json_output.h"
#include "session.h"
#include "tavikcan/version.h"

namespace tavikcan::tool {

int PrintVersion(const CommonOptions& common) {
    Json document;
    document["tool"] = TAVIKCAN_PROGRAM_VERSION;
    document["library"] = TAVIKCAN_VERSION_STRING;
    Json driver;
    std::string driverLine;
    try {
        // Only the driver choice is carried over, so no other command-line option reaches this
        // session.
        CommonOptions loadOnly;
        loadOnly.driver = common.driver;
        Session session(loadOnly);
        session.Load();
        const auto version = session.Can().DllVersion();
        const std::string path = version ? version->FileName() : session.Can().DllName();
        // A missing or empty file version reads "(no version)" in the text line, while the JSON
        // field below stays an empty string.
        const std::string fileVersion =
            version && !version->FileVersion().empty() ? version->FileVersion() : "(no version)";
        driver["path"] = Utf8Text(path);
        driver["version"] = version ? version->FileVersion() : "";
        driverLine = "driver " + path + " " + fileVersion;
    } catch (const std::exception& e) {
        driver["error"] = Utf8Text(e.what());
        driverLine = std::string("driver: not loadable (") + e.what() + ")";
    }
    document["driver"] = std::move(driver);
    if (common.json) {
        PrintJson(document);
    } else {
        std::cout << "tavikcan " << TAVIKCAN_PROGRAM_VERSION << "\n"
                  << "library " << TAVIKCAN_VERSION_STRING << "\n"
                  << driverLine << std::endl;
    }
    return kExitOk;
}

}  // namespace tavikcan::tool
