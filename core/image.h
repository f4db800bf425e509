// Image codecs and mip chains: PPM/PGM, the delta images "Q6"/"Q7", PNG
// through libpng (8-bit colour, 16-bit grey heights) and the PNG writers.
//
// A MipImage is one util_xmalloc buffer holding the base level followed by
// every smaller level down to 1 x 1 (sides halved, rounded down, at least 1),
// 3 (RGB) or 4 (RGBA) bytes a pixel, rows top to bottom, no padding. Width,
// height and bytes per pixel travel beside the buffer; the caller frees it
// with free(). PGM images and 16-bit samples have one level only.
//
// Every reader refuses a side of 0 and a maximum value of 0 as a broken
// file, without a word. It refuses, with a message naming the file and
// saying why ("Image '%s' refused: ..."), a side above IMG_MAX_SIDE and an
// image whose buffers would take more than IMG_MAX_BYTES, before it
// allocates them. What it counts is everything it holds at one time: the
// whole mip chain of a colour image (PNG, PPM, delta), the one level of a
// PGM, 2 bytes a sample for 16-bit heights (8-bit files as well), libpng's
// row pointers, and any working copy that lives beside its source: a delta
// image read with another number of channels, the levels a "[mip_custom]"
// PNG is rebuilt into, the RGBA chain img_load_rgba widens an RGB PNG into.
// The last two are made after reading: they are checked then, counting the
// image they are made from, before they are allocated. What a caller holds
// beside the image it reads (img_hold_beside) counts as well.
// Sample data that ends early leaves the rest of the image 0, but a header
// declaring more than 64 KiB beyond what the file can still give (for PNG,
// what its compressed data can inflate to) is refused, and so is a PNG
// chunk other than the image data that declares more than
// IMG_PNG_CHUNK_MAX_BYTES, before libpng allocates for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/qwil_base.h"

struct Stream;

enum { IMG_MAX_SIDE = 16384 };
// 256 MiB: the RGBA chain of an 8192 x 4096 base level (171 MiB) fits, that
// of 8192 x 8192 (341 MiB) does not; a PPM's RGB chain of 8192 x 8192 just
// fits. The largest image the sample content has is 2049 x 2049 (shading
// and heights). A shared file of a few bytes declaring more is refused
// rather than allocated.
enum { IMG_MAX_BYTES = 256 * 1024 * 1024 };

// libpng reads a text, palette-suggestion, Exif or calibration chunk whole
// into memory as soon as it meets the chunk's header. Texts beyond a MiB
// are dropped from the info text anyway; 8 MiB leaves room for any
// profile, Exif block or private chunk a texture carries.
enum { IMG_PNG_CHUNK_MAX_BYTES = 8 * 1024 * 1024 };

// 1 when the buffers a reader of a width x height image would hold at once,
// the given bytes, stay within IMG_MAX_BYTES beside what the caller holds
// (img_hold_beside); else 0 after a refusal naming the file, its size and
// what that takes (in MiB, rounded up).
int img_size_ok(const char *name, int width, int height, uint64_t bytes);
// Prints "Image '<name>' refused: <why>" (msg_print) and keeps the why as
// this thread's refusal; returns 0.
int img_refuse(const char *name, const char *why_format, ...) KW_PRINTF(2, 3);
// Why the image read last on this thread was refused, or "" when it was
// not: every reader clears it as it starts.
const char *img_refusal(void);
void img_refusal_clear(void);
// Bytes this thread's caller holds beside the images it reads next (the
// frames an animation has read so far); every bound counts them. Returns
// the value it replaces.
uint64_t img_hold_beside(uint64_t bytes);

// img_mip_down flags: bit 0 keeps the maximum alpha of each box (RGBA only).
enum { IMG_MIP_MAX_ALPHA = 1 };

// Pixels of the whole chain of a width x height base level.
size_t img_mip_chain_pixels(int width, int height);

void img_mip_down(unsigned char *buffer, int width, int height, int bytes_per_pixel, int flags);
void img_build_mips(unsigned char *buffer, int width, int height, int bytes_per_pixel, int flags);
void img_build_mips_rgb(unsigned char *buffer, int width, int height);
void img_build_mips_rgba(unsigned char *buffer, int width, int height);

// The stream is positioned just after the magic token ("P6"/"P3").
int img_read_ppm(const char *magic, Stream *stream, unsigned char **out_pixels, int *out_width,
                 int *out_height);
// Reads its own magic ("P5"/"P2"); one byte a pixel, one level.
int img_read_pgm(Stream *stream, unsigned char **out_pixels, int *out_width, int *out_height);
// The delta image after its magic ("Q6"/"Q7"), as a MipImage of 3 or 4
// bytes a pixel ("Q6" read as 4 gets alpha 255, "Q7" read as 3 drops it).
int img_read_delta(const char *magic, Stream *stream, unsigned char **out_pixels, int *out_width,
                   int *out_height, int bytes_per_pixel);
// Reads the magic and dispatches: PPM or delta image, always RGB.
int img_read_rgb_stream(Stream *stream, unsigned char **out_pixels, int *out_width, int *out_height);

// An 8-bit RGB or RGBA MipImage of a PNG file and its info text (the text
// chunks before and after the image data, then the ".info" side file; NULL
// when there is none; the caller frees it). "[mip_max_alpha]" and
// "[mip_custom]" in the info text shape the chain.
int img_read_png(const char *name, unsigned char **out_pixels, int *out_width, int *out_height,
                 int *out_bytes_per_pixel, char **out_info_text);
// A PNG as one 16-bit grey sample a pixel in host byte order.
int img_read_png16(const char *name, uint16_t **out_samples, int *out_width, int *out_height);
// An RGBA MipImage from a PNG or a delta image. After a PNG of RGB only the
// base level is filled (the caller builds the chain); the rest is zero.
int img_load_rgba(const char *name, unsigned char **out_pixels, int *out_width, int *out_height);

// 16-bit grey, samples in host byte order.
int img_write_png16(const char *name, const uint16_t *samples, int width, int height);
// 8-bit RGB from bottom-up rows (as read back from the frame buffer).
int img_write_png_rgb(const char *name, const unsigned char *pixels, int width, int height);
