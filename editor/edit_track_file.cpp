// Opening the editor's files in the loaded track's folder for writing,
// behind the editor's check of the track folder.

#include "editor/edit_track_file.h"

#include <stdlib.h>
#include <string.h>

#include "core/msg.h"
#include "core/stream.h"
#include "editor/edit.h"
#include "world/track.h"
#include "world/track_state.h"

Stream *edit_open_track_file(const char *file)
{
    Stream *stream = nullptr;
    if (track_world.track_folder && edit_folder_safe(track_world.track_folder)) {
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
