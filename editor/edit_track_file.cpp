// Opening the editor's files in the loaded track's folder for writing,
// behind the editor's check of the track folder.

#include "editor/edit_track_file.h"

#include <stdlib.h>
#include <string.h>

#include "core/msg.h"
#include "core/stream.h"
#include "world/track.h"

namespace {

// A folder that could lead a write outside the data folders: absolute, or
// with a ".." component.
int folder_refused(const char *folder)
{
    if (!folder || !folder[0] || folder[0] == '/')
        return 1;
    const char *p = folder;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

}  // namespace

Stream *edit_open_track_file(const char *file)
{
    Stream *stream = nullptr;
    if (!folder_refused(track_folder)) {
        char *name = track_file_name(file);
        if (name) {
            stream = fs_open(name, "wb");
            free(name);
        }
    }
    if (!stream)
        msg_print("Can't open '%s'\n", file);
    return stream;
}
