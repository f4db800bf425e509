// Search folders, the catalogue of loose files and ".kaf" archive entries,
// the sorted name list, and the start-up of the file layer.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "core/util.h"

struct CatalogueEntry {
    char *path;       // the loose file, or the archive holding the entry
    char *name;       // relative to its search folder, '/' separators
    int64_t offset;   // of the entry's data in the file at path (0 for loose files)
    int64_t size;     // bytes
    int priority;     // lower wins: search folder index, then archives in order
};

// The first 1,048,576 bytes of "zzzz.kaf" must have this RIPEMD-160 digest.
extern const char fs_base_archive_digest[];

// a + b with every '\' turned into '/' and runs of '/' collapsed; null
// when either is null or memory runs out. The caller frees the result.
char *fs_path_join(const char *a, const char *b);

// Search folder i (".../" with '/' separators), or null. Folder 0 is the home
// folder: $XDG_DATA_HOME/Kestrow/ (else ~/.local/share/Kestrow/). Folder 1
// is $KW_HOME/ when set, else the folder holding the executable.
const char *fs_root(int i);
// The data folder ($KW_HOME/ or the executable's folder) and the home
// folder among the search folders; null when it could not be determined.
const char *fs_data_root(void);
const char *fs_home_root(void);

// Creates every missing folder along the path (each prefix up to a '/').
void fs_make_folders(const char *path);

int fs_catalogue_build(void);  // 1, or 0 when the name list cannot be had
// The first entry in lookup order whose name equals the name ignoring ASCII
// case (*gz = 0) or equals the name followed by ".gz" (*gz = 1); or null.
const CatalogueEntry *fs_catalogue_find(const char *name, int *gz);
// Every distinct name of the catalogue, sorted by byte value, NULL-ended.
const char *const *fs_list_names(void);

// Creates the home folder, names the log "lastlog.txt" in it and checks
// the base archive. 1 when the game data is present.
int fs_startup(void);
// 1 when the home folder exists and this process may write into it (the
// configuration, setups, results and demos are kept there).
int fs_home_writable(void);
// 1 when some search folder holds a "zzzz.kaf" whose first MiB has the
// given digest (40 hexadecimal digits).
int fs_base_data_check(const char *expected_hex);

// Creates the home folder and shows it in the desktop's file browser.
void fs_open_home_folder(void);

// The file at path opened for reading, or null when it is not a plain file
// (a folder, a FIFO, a device): the open never waits.
FILE *fs_open_regular(const char *path);

// 1 when a segment of the path (between '/' or '\' separators) is "..".
int fs_has_parent_segment(const char *path);
// 1 for a non-empty relative path without a ".." segment: a name from a
// file or a peer that must stay inside the folder it is looked up in.
int fs_relative_name_ok(const char *path);

// 1 for a name of an asset that a shared file (a track's files, a texture
// link or animation, an engine sound) may name: after a leading '!' and
// then an '@', a name that passes fs_relative_name_ok. Nothing absolute and
// no ".." segment: such names stay inside the data folders.
int fs_asset_name_ok(const char *name);

// The same heap sort as util_heapsort (equal keys end in the same order).
void fs_heap_sort(void *base, int count, int element_size, UtilCompare compare);

// Test seam: forgets the search folders and the catalogue, so the next call
// looks at the environment and the folders again.
void fs_reset(void);
