// Opening the editor's files in the loaded track's folder for writing.
#pragma once

struct Stream;

// "@" + track_folder + "/" + file opened with "wb"; NULL (with
// "Can't open '<file>'") when there is no track, the folder is refused or
// the file cannot be opened.
Stream *edit_open_track_file(const char *file);
