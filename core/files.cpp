// Search folders, the file catalogue with its ".kaf" archives, the name
// list, and the start-up of the file layer.

#include "core/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/rmd160.h"
#include "core/util.h"

// The first MiB of the base archive that tools/kwgen writes
// (tools/kwgen/gen_archive.cpp); the two change together.
const char fs_base_archive_digest[] = "d8be024b27a723f9e793e803e6da4f491084578d";

enum { FS_MAX_ROOTS = 2, FS_INDEX_LINE_CHARS = 1022 };

static bool roots_built;
static int root_count;
static char *roots[FS_MAX_ROOTS];
static int home_root = -1;  // index of the home folder, -1 when none
static int data_root = -1;  // index of the data folder, -1 when none

static bool catalogue_built;
static DynArray catalogue;  // of CatalogueEntry
static const char **name_list;

// ---------------------------------------------------------------- paths

char *fs_path_join(const char *a, const char *b)
{
    if (!a || !b)
        return nullptr;
    size_t la = strlen(a), lb = strlen(b);
    char *out = (char *)malloc(la + lb + 1);
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < la + lb; i++) {
        char c = i < la ? a[i] : b[i - la];
        if (c == '\\')
            c = '/';
        if (c == '/' && n > 0 && out[n - 1] == '/')
            continue;
        out[n++] = c;
    }
    out[n] = '\0';
    return out;
}

void fs_make_folders(const char *path)
{
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] == '/' && p[i - 1] != '/')
            mkdir(p.substr(0, i).c_str(), 0777);
    }
}

static std::string home_base(void)
{
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share";
    struct passwd pw, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.local/share";
    return std::string();
}

static std::string data_folder(void)
{
    const char *kw = getenv("KW_HOME");
    if (kw && kw[0])
        return std::string(kw) + "/";
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || n >= (ssize_t)sizeof exe - 1)
        return std::string();
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (!slash)
        return std::string();
    slash[1] = '\0';
    return exe;
}

// The index the folder was added at, or -1.
static int add_root(const std::string &folder)
{
    if (folder.empty() || root_count >= FS_MAX_ROOTS)
        return -1;
    char *joined = fs_path_join(folder.c_str(), "/");
    if (!joined)
        return -1;
    roots[root_count] = joined;
    return root_count++;
}

const char *fs_root(int i)
{
    if (!roots_built) {
        roots_built = true;
        std::string base = home_base();
        if (!base.empty())
            home_root = add_root(base + "/Kestrow/");
        data_root = add_root(data_folder());
    }
    return i >= 0 && i < root_count ? roots[i] : nullptr;
}

const char *fs_data_root(void)
{
    fs_root(0);
    return fs_root(data_root);
}

const char *fs_home_root(void)
{
    fs_root(0);
    return fs_root(home_root);
}

// ---------------------------------------------------------------- sorting

void fs_heap_sort(void *base, int count, int element_size, UtilCompare compare)
{
    util_heapsort(base, count, element_size, compare);
}

// Equal names and priorities happen only inside one archive; the earlier
// index line comes first.
static int by_name(const void *a, const void *b)
{
    const CatalogueEntry *x = (const CatalogueEntry *)a, *y = (const CatalogueEntry *)b;
    int c = strcmp(x->name, y->name);
    if (c)
        return c;
    if (x->priority != y->priority)
        return x->priority < y->priority ? -1 : 1;
    return x->offset < y->offset ? -1 : x->offset > y->offset ? 1 : 0;
}

static int by_priority(const void *a, const void *b)
{
    const CatalogueEntry *x = (const CatalogueEntry *)a, *y = (const CatalogueEntry *)b;
    if (x->priority != y->priority)
        return x->priority < y->priority ? -1 : 1;
    int c = strcmp(x->name, y->name);
    if (c)
        return c;
    return x->offset < y->offset ? -1 : x->offset > y->offset ? 1 : 0;
}

// ---------------------------------------------------------------- catalogue

static CatalogueEntry *entry_at(int i)
{
    return (CatalogueEntry *)util_array_at(&catalogue, i);
}

static void append_entry(const char *path, const char *name, int64_t offset, int64_t size,
                         int priority)
{
    CatalogueEntry e;
    e.path = strdup(path);
    e.name = strdup(name);
    e.offset = offset;
    e.size = size;
    e.priority = priority;
    int before = catalogue.count;
    if (e.path && e.name)
        util_array_append(&catalogue, &e);
    if (catalogue.count == before) {
        free(e.path);
        free(e.name);
    }
}

static void drop_entries_from(int first)
{
    while (catalogue.count > first) {
        CatalogueEntry *e = entry_at(catalogue.count - 1);
        free(e->path);
        free(e->name);
        catalogue.count--;
    }
}

// A folder on the walk's current path, by device and inode.
struct WalkedFolder {
    dev_t dev;
    ino_t ino;
};

// Appends every regular file under dir. Links are followed, to files and
// to folders alike, and listed under the link's own name; a link to a
// folder that is already being walked above it (a link to a parent) is
// not walked again, and a link that points nowhere is skipped with a log
// line.
static void walk_folder(const std::string &dir, size_t prefix, int priority,
                        std::vector<WalkedFolder> &above)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *de = readdir(d)) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, ".."))
            continue;
        std::string path = dir + "/" + de->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
            qwil_log("Skipping link '%.900s': it points nowhere\n", path.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            bool loop = false;
            for (const WalkedFolder &f : above)
                loop = loop || (f.dev == st.st_dev && f.ino == st.st_ino);
            if (loop) {
                qwil_log("Skipping link '%.900s': it leads back into a folder above it\n",
                         path.c_str());
                continue;
            }
            above.push_back({st.st_dev, st.st_ino});
            walk_folder(path, prefix, priority, above);
            above.pop_back();
        } else if (S_ISREG(st.st_mode)) {
            append_entry(path.c_str(), path.c_str() + prefix, 0, (int64_t)st.st_size, priority);
        }
    }
    closedir(d);
}

// A decimal size as the standard parse reads it (leading whitespace, sign,
// digits). 0 when the text holds no number or the number does not fit in
// 64 bits; otherwise 1 with the value and the index after the digits.
static int parse_size(const char *text, size_t n, size_t *end, long long *value)
{
    size_t i = 0;
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    size_t digits = 0;
    long long v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++, digits++) {
        int d = text[i] - '0';
        if (v > (LLONG_MAX - d) / 10)
            return 0;
        v = v * 10 + d;
    }
    if (!digits)
        return 0;
    *end = i;
    *value = negative ? -v : v;
    return 1;
}

// Reads the index of one archive into the catalogue. A malformed index
// drops every entry taken from it.
static void read_archive(const char *path, int priority)
{
    FILE *f = fs_open_regular(path);
    if (!f)
        return;
    int first = catalogue.count;
    int64_t index_bytes = 0;
    int64_t data_bytes = 0;  // sizes of the entries before the current one
    bool good = false;
    char line[FS_INDEX_LINE_CHARS + 1];
    for (;;) {
        size_t n = 0;
        bool lf = false;
        int c;
        while ((c = getc(f)) != EOF) {
            if (c == '\n') {
                lf = true;
                break;
            }
            if (n >= FS_INDEX_LINE_CHARS)
                break;
            line[n++] = (char)c;
        }
        if (!lf)
            break;  // too long, or the file ended inside a line or before "-"
        line[n] = '\0';
        index_bytes += (int64_t)n + 1;
        if (n == 1 && line[0] == '-') {
            good = true;
            break;
        }
        size_t end = 0;
        long long size = 0;
        // No number, a negative size or one past the 64-bit offsets would
        // let an entry reach into its neighbours.
        if (!parse_size(line, n, &end, &size) || size < 0 || data_bytes > INT64_MAX - size)
            break;
        // One separator byte, then the name with runs of '/' collapsed
        // (a NUL byte ends it).
        std::string name;
        for (size_t i = end + 1; i < n && line[i]; i++) {
            if (line[i] == '/' && !name.empty() && name.back() == '/')
                continue;
            name.push_back(line[i]);
        }
        append_entry(path, name.c_str(), data_bytes, size, priority);
        data_bytes += size;
    }
    fclose(f);
    if (good && index_bytes > INT64_MAX - data_bytes)
        good = false;
    if (!good) {
        qwil_log("Warning: archive \"%s\" has a malformed index and is ignored\n", path);
        drop_entries_from(first);
        return;
    }
    for (int i = first; i < catalogue.count; i++)
        entry_at(i)->offset += index_bytes;
}

static bool ends_with_kaf(const char *name)
{
    size_t n = strlen(name);
    return n > 4 && strcmp(name + n - 4, ".kaf") == 0;
}

int fs_catalogue_build(void)
{
    if (catalogue_built)
        return name_list ? 1 : 0;
    catalogue_built = true;
    util_array_init(&catalogue, (int)sizeof(CatalogueEntry));

    int folders = 0;
    for (int i = 0; fs_root(i); i++, folders++) {
        std::string dir = fs_root(i);
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        std::vector<WalkedFolder> above;
        struct stat st;
        if (stat(dir.c_str(), &st) == 0)
            above.push_back({st.st_dev, st.st_ino});
        walk_folder(dir, dir.size() + 1, i, above);
    }
    fs_heap_sort(catalogue.data, catalogue.count, catalogue.element_size, by_name);

    int loose = catalogue.count;
    int next_priority = folders;
    for (int i = 0; i < loose; i++) {
        if (!ends_with_kaf(entry_at(i)->name))
            continue;
        std::string path = entry_at(i)->path;  // the array may move below
        read_archive(path.c_str(), next_priority++);
    }

    fs_heap_sort(catalogue.data, catalogue.count, catalogue.element_size, by_name);
    name_list = (const char **)malloc(sizeof(char *) * ((size_t)catalogue.count + 1));
    if (name_list) {
        int n = 0;
        for (int i = 0; i < catalogue.count; i++) {
            const char *name = entry_at(i)->name;
            if (n == 0 || strcmp(name_list[n - 1], name) != 0)
                name_list[n++] = name;
        }
        name_list[n] = nullptr;
    }
    fs_heap_sort(catalogue.data, catalogue.count, catalogue.element_size, by_priority);
    return name_list ? 1 : 0;
}

const CatalogueEntry *fs_catalogue_find(const char *name, int *gz)
{
    fs_catalogue_build();
    size_t n = strlen(name);
    for (int i = 0; i < catalogue.count; i++) {
        const CatalogueEntry *e = entry_at(i);
        size_t en = strlen(e->name);
        if (en == n && names_equal_nocase_n(e->name, name, n)) {
            *gz = 0;
            return e;
        }
        if (en == n + 3 && names_equal_nocase_n(e->name, name, n) &&
            names_equal_nocase_n(e->name + n, ".gz", 3)) {
            *gz = 1;
            return e;
        }
    }
    return nullptr;
}

const char *const *fs_list_names(void)
{
    static const char *const empty[1] = {nullptr};
    fs_catalogue_build();
    return name_list ? name_list : empty;
}

// ---------------------------------------------------------------- start-up

int fs_base_data_check(const char *expected_hex)
{
    for (int i = 0; fs_root(i); i++) {
        std::string path = std::string(fs_root(i)) + "zzzz.kaf";
        FILE *f = fs_open_regular(path.c_str());
        if (!f)
            continue;
        Rmd160State st;
        rmd160_init(&st);
        unsigned char block[256];
        size_t total = 0;
        while (total < 1048576) {
            size_t got = fread(block, 1, sizeof block, f);
            if (got == 0)
                break;
            rmd160_update(&st, block, got);
            total += got;
        }
        fclose(f);
        rmd160_final(&st);
        if (rmd160_hex_equals(expected_hex, st.digest))
            return 1;
    }
    return 0;
}

int fs_startup(void)
{
    const char *home = fs_root(0);
    if (home) {
        if (strlen(home) < 1024)
            fs_make_folders(home);
        std::string naming = std::string("QWIL_LOGFILE=") + home + "lastlog.txt";
        if (naming.size() <= 1023)  // a cut name would be some other file
            qwil_log("%s", naming.c_str());
    }
    return fs_base_data_check(fs_base_archive_digest);
}

int fs_home_writable(void)
{
    const char *home = fs_home_root();
    return home && access(home, W_OK) == 0;
}

// Runs "xdg-open <folder>" detached: the folder goes as one argument, never
// through a shell. The middle child exits at once so nothing is left to reap.
void fs_open_home_folder(void)
{
    const char *home = fs_root(0);
    if (!home)
        return;
    if (strlen(home) < 1024)
        fs_make_folders(home);
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    char program[] = "xdg-open";
    char *argv[] = {program, folder.data(), nullptr};

    pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp(program, argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------- test seam

void fs_reset(void)
{
    if (catalogue_built) {
        drop_entries_from(0);
        util_array_free(&catalogue);
        free(name_list);
        name_list = nullptr;
        catalogue_built = false;
    }
    for (int i = 0; i < root_count; i++) {
        free(roots[i]);
        roots[i] = nullptr;
    }
    root_count = 0;
    home_root = -1;
    data_root = -1;
    roots_built = false;
}

// ---------------------------------------------------------------- names

FILE *fs_open_regular(const char *path)
{
    // O_NONBLOCK: opening a FIFO with no writer (or a device) would wait
    // for good. Whatever the name leads to, only a plain file is read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

int fs_has_parent_segment(const char *path)
{
    const char *segment = path;
    for (const char *p = path;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return 1;
            if (*p == '\0')
                return 0;
            segment = p + 1;
        }
    }
}

int fs_asset_name_ok(const char *name)
{
    if (!name)
        return 0;
    if (name[0] == '!')
        name++;
    if (name[0] == '@')
        name++;
    return fs_relative_name_ok(name);
}

int fs_relative_name_ok(const char *path)
{
    return path && path[0] && path[0] != '/' && path[0] != '\\' && !fs_has_parent_segment(path);
}
