/* The functions of the libraries zerov needs only to save a picture: the
 * colour quantizer (libimagequant), the JPEG library (libjpeg) and the PNG
 * reader (libpng), each as its header declares it. The tool does not link
 * them: the helper object libzerov-codecs.so does, and hands the tool a
 * table of these functions (codec_helper.c), which the tool loads on its
 * first call into any of them (codecs.cpp). A process that reads
 * GIFs and writes PNGs (through zlib alone) thus never maps them, nor the
 * OpenMP runtime the quantizer brings, nor libm. A new call into one of
 * these libraries goes in these lists. C and C++ both read this header. */
#ifndef ZEROV_CLI_CODEC_CALLS_H
#define ZEROV_CLI_CODEC_CALLS_H

#include <stddef.h>
#include <stdio.h> /* jpeglib.h wants FILE and size_t declared first */

#include <png.h>
#if ZEROV_CODECS_QUANTIZER
#include <libimagequant.h>
#endif
#if ZEROV_CODECS_JPEG
#include <jpeglib.h>
#endif

/* X(RESULT, NAME, PARAMETERS, ARGUMENTS) for each function. */
#define ZEROV_QUANTIZER_CALLS(X)                                                                      \
  X(liq_attr*, liq_attr_create, (void), ())                                                          \
  X(void, liq_attr_destroy, (liq_attr * attr), (attr))                                               \
  X(liq_error, liq_set_max_colors, (liq_attr * attr, int colors), (attr, colors))                    \
  X(liq_error, liq_set_speed, (liq_attr * attr, int speed), (attr, speed))                          \
  X(void, liq_attr_set_progress_callback,                                                            \
    (liq_attr * attr, liq_progress_callback_function * callback, void* user_info),                   \
    (attr, callback, user_info))                                                                     \
  X(void, liq_result_set_progress_callback,                                                          \
    (liq_result * result, liq_progress_callback_function * callback, void* user_info),               \
    (result, callback, user_info))                                                                   \
  X(liq_image*, liq_image_create_custom,                                                             \
    (const liq_attr* attr, liq_image_get_rgba_row_callback* row_callback, void* user_info, int width, \
     int height, double gamma),                                                                      \
    (attr, row_callback, user_info, width, height, gamma))                                           \
  X(void, liq_image_destroy, (liq_image * image), (image))                                           \
  X(liq_error, liq_image_add_fixed_color, (liq_image * image, liq_color color), (image, color))        \
  X(liq_error, liq_image_quantize, (liq_image* const image, liq_attr* const attr, liq_result** result), \
    (image, attr, result))                                                                           \
  X(liq_error, liq_set_dithering_level, (liq_result * result, float level), (result, level))         \
  X(const liq_palette*, liq_get_palette, (liq_result * result), (result))                            \
  X(liq_error, liq_write_remapped_image,                                                             \
    (liq_result * result, liq_image * image, void* buffer, size_t buffer_size),                      \
    (result, image, buffer, buffer_size))                                                            \
  X(void, liq_result_destroy, (liq_result * result), (result))

/* Each row is expanded three ways: into a pointer member of ZerovCodecCalls, an initializer in
   codec_helper.c and a forwarding function in codecs.cpp. PARAMETERS and ARGUMENTS carry their own
   parentheses so that their commas do not split the macro call, and ARGUMENTS must repeat the
   parameter names in order. The png_get_error_ptr row thus forwards as "return
   Calls().png_get_error_ptr (png);". Rows with a void result use the same return, which C++
   allows. png_set_longjmp_fn is needed even where no code names it, because libpng's png_jmpbuf
   macro expands to a call of it. */
#define ZEROV_PNG_CALLS(X)                                                                            \
  X(int, png_sig_cmp, (png_const_bytep signature, size_t start, size_t count), (signature, start, count)) \
  X(png_structp, png_create_read_struct,                                                             \
    (png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn),   \
    (version, error_ptr, error_fn, warn_fn))                                                         \
  X(png_infop, png_create_info_struct, (png_const_structrp png), (png))                              \
  X(void, png_destroy_read_struct, (png_structpp png, png_infopp info, png_infopp end_info),          \
    (png, info, end_info))                                                                           \
  X(jmp_buf*, png_set_longjmp_fn, (png_structrp png, png_longjmp_ptr longjmp_fn, size_t size),       \
    (png, longjmp_fn, size))                                                                         \
  X(png_voidp, png_get_error_ptr, (png_const_structrp png), (png))                                   \
  X(png_voidp, png_get_progressive_ptr, (png_const_structrp png), (png))                             \
  X(void, png_set_progressive_read_fn,                                                               \
    (png_structrp png, png_voidp progressive_ptr, png_progressive_info_ptr info_fn,                  \
     png_progressive_row_ptr row_fn, png_progressive_end_ptr end_fn),                                \
    (png, progressive_ptr, info_fn, row_fn, end_fn))                                                 \
  X(void, png_process_data, (png_structrp png, png_inforp info, png_bytep buffer, size_t size),      \
    (png, info, buffer, size))                                                                       \
  X(png_uint_32, png_get_IHDR,                                                                       \
    (png_const_structrp png, png_const_inforp info, png_uint_32 * width, png_uint_32 * height,       \
     int* bit_depth, int* color_type, int* interlace, int* compression, int* filter),                \
    (png, info, width, height, bit_depth, color_type, interlace, compression, filter))               \
  X(png_uint_32, png_get_PLTE, (png_const_structrp png, png_inforp info, png_colorp * palette, int* count), \
    (png, info, palette, count))                                                                     \
  X(png_uint_32, png_get_pHYs,                                                                       \
    (png_const_structrp png, png_const_inforp info, png_uint_32 * x, png_uint_32 * y, int* unit),    \
    (png, info, x, y, unit))                                                                         \
  X(png_uint_32, png_get_valid, (png_const_structrp png, png_const_inforp info, png_uint_32 flag),   \
    (png, info, flag))                                                                               \
  X(size_t, png_get_rowbytes, (png_const_structrp png, png_const_inforp info), (png, info))          \
  X(void, png_read_update_info, (png_structrp png, png_inforp info), (png, info))                    \
  X(void, png_set_background_fixed,                                                                  \
    (png_structrp png, png_const_color_16p color, int gamma_code, int need_expand,                   \
     png_fixed_point gamma),                                                                         \
    (png, color, gamma_code, need_expand, gamma))                                                    \
  X(void, png_set_expand_gray_1_2_4_to_8, (png_structrp png), (png))                                 \
  X(int, png_set_interlace_handling, (png_structrp png), (png))                                      \
  X(void, png_set_packing, (png_structrp png), (png))                                                \
  X(void, png_set_scale_16, (png_structrp png), (png))                                               \
  X(void, png_set_strip_alpha, (png_structrp png), (png))                                            \
  X(void, png_set_tRNS_to_alpha, (png_structrp png), (png))

/* The ones that never return. */
#define ZEROV_PNG_NORETURN_CALLS(X)                                                                   \
  X(void, png_error, (png_const_structrp png, png_const_charp message), (png, message))              \
  X(void, png_longjmp, (png_const_structrp png, int value), (png, value))

/* jpeg_CreateDecompress is listed because the usual jpeg_create_decompress is a macro in jpeglib.h
   that calls it with the header's library version and structure size; the library compares both
   with its own. A function whose address is taken, as jpeg_resync_to_restart commonly is for a
   source manager, needs a row just as a called one does: the address is then that of the tool's
   forwarder. The macro may be defined in a build without JPEG, since its types are looked up only
   where it is expanded, and those places are under ZEROV_CODECS_JPEG. */
#define ZEROV_JPEG_CALLS(X)                                                                           \
  X(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * errors), (errors))             \
  X(void, jpeg_CreateDecompress, (j_decompress_ptr decoder, int version, size_t size),              \
    (decoder, version, size))                                                                        \
  X(void, jpeg_destroy_decompress, (j_decompress_ptr decoder), (decoder))                            \
  X(int, jpeg_read_header, (j_decompress_ptr decoder, boolean require_image), (decoder, require_image)) \
  X(boolean, jpeg_start_decompress, (j_decompress_ptr decoder), (decoder))                           \
  X(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr decoder, JSAMPARRAY rows, JDIMENSION count),  \
    (decoder, rows, count))                                                                          \
  X(boolean, jpeg_finish_decompress, (j_decompress_ptr decoder), (decoder))                          \
  X(boolean, jpeg_resync_to_restart, (j_decompress_ptr decoder, int desired), (decoder, desired))

/* Makes one table member with the function's own name, which is what lets a forwarder write
   Calls().name. The parentheses around *name make it a pointer to a function; without them the row
   would declare a function returning a pointer. The liq_attr_create row becomes
   "liq_attr*(*liq_attr_create) (void);". The semicolon belongs here because the lists put no
   separator between rows. */
#define ZEROV_CODEC_POINTER(result, name, parameters, arguments) result(*name) parameters;
/* png.h declares these functions as never returning, and their forwarders in codecs.cpp consist of
   nothing but the call through this pointer. The attribute carries the promise over to the pointer
   type; without it the compiler would see a path on which the forwarder returns. */
#define ZEROV_CODEC_NORETURN_POINTER(result, name, parameters, arguments) \
  result(*name) parameters __attribute__((noreturn));

/* What the helper hands out; `size` is sizeof the table of the build that
 * made it, so that a helper of another build is refused. */
struct ZerovCodecCalls {
  /* Must stay the first member: the tool reads it from a table whose remaining layout may differ
     from its own, and only offset 0 is the same in both. With 8-byte pointers, a helper built
     without the eight JPEG rows reports 64 bytes less than a tool built with them; TheHelper then
     drops the table and ends the process with status 127. */
  size_t size;
  /* codec_helper.c fills the table by position, so its initializer must follow the sequence here:
     size, PNG, the PNG functions that never return, quantizer, JPEG, under the same conditions.
     Within a group the order takes care of itself, since both sides expand the same list. A new
     group has to be added in both places. */
  ZEROV_PNG_CALLS(ZEROV_CODEC_POINTER)
  ZEROV_PNG_NORETURN_CALLS(ZEROV_CODEC_NORETURN_POINTER)
#if ZEROV_CODECS_QUANTIZER
  ZEROV_QUANTIZER_CALLS(ZEROV_CODEC_POINTER)
#endif
#if ZEROV_CODECS_JPEG
  ZEROV_JPEG_CALLS(ZEROV_CODEC_POINTER)
#endif
};

/* The helper's file name (beside the tool, or in ../lib/zerov) and its one
 * export. */
#define ZEROV_CODECS_LIBRARY "libzerov-codecs.so"
/* Has to match the name of the function defined in codec_helper.c, which is written out there;
   dlsym finds it by this string because C names are not mangled. Both macros must remain string
   literals, as codecs.cpp joins them to neighbouring literals. */
#define ZEROV_CODEC_CALLS_NAME "zerov_codec_calls"
/* A function type, not a pointer type, so codecs.cpp casts the dlsym result to ZerovCodecCallsFn*.
   The returned table is a static constant inside the helper: the caller frees nothing, and the
   pointer is valid only while the helper stays loaded. */
typedef const struct ZerovCodecCalls* ZerovCodecCallsFn(void);

#endif
