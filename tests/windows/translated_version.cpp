// Nothing to run: the DLL exists for its VERSIONINFO resource (translated_version.rc).
