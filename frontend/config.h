// The configuration file "@config" (every setting, one "key=value" line
// each, in a fixed order) and the bike setup files "@setups/<name>" (the
// bike block alone). Numbers are read and written in the "C" locale
// whatever the user's locale is.
#pragma once

struct Stream;

// Reads "@config" into the settings; no file changes nothing. Returns 1
// when a file was read.
int cfg_read(void);
// Writes every setting to "@config": into "@config.tmp" first, renamed
// over the old file once it is complete, so a failed write keeps the old
// file. A failure is logged; returns 1 when the file was replaced.
int cfg_write(void);

// One line's key and value of the bike block: 1 when key is a bike-block
// key (a readable value is applied), else 0.
int cfg_parse_bike_setup_key(const char *key, const char *value);
// The bike block to an open stream; 1 when every line was written.
int cfg_write_bike_setup(Stream *stream);

// The setup file "@setups/<name>": read applies only bike-block keys;
// write replaces the file whole (through a temporary file like cfg_write).
// A name that is empty, absolute or holds a ".." segment is refused. 1 on
// success.
int cfg_read_setup(const char *name);
int cfg_write_setup(const char *name);
