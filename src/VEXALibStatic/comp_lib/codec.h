// The codec record: the whole state of one Vexa encoder or decoder, reached
// through an opaque handle. Coding tools get pointers to its parts. Nothing of
// a codec lives in globals except the process-wide bit-reader choice.
//
// Field groups follow the order in which the record is laid out; the encoder
// adds its own fields inside the groups marked "encoder" (additive changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cabac_context.h"
#include "kernels.h"

namespace vexa {

constexpr int kMaxSps = 32;
constexpr int kMaxPps = 128;
constexpr int kMaxDpb = 13;          // 12 reference frames + the current picture
constexpr int kMaxRefFrames = 12;
constexpr int kMaxNalUnits = 4000;
constexpr int kMaxMmco = 11;
constexpr int kMaxPicSizeInMbs = 36864;      // largest frame of level 5.2
constexpr int kStreamBufferSize = 2764800;
constexpr int kPicBorder = 32;               // border of every plane, all four sides
constexpr int kNoPoc = -2147483647;          // "none" for picture order count and frame_num

// Return codes of Decode.
enum DecodeCode : int {
  kDecError = -1,
  kDecSei = 0,
  kDecNewPicture = 1,
  kDecSameSlice = 2,
  kDecNewPictureMidway = 3,
  kDecPictureDone = 8,
  kDecSps = 16,
  kDecPps = 32,
  kDecPrefix = 64,
};
constexpr int kArenaShort = -10;

// Per-macroblock state of the picture being decoded (frameparam::mb_done).
constexpr uint8_t kMbDone = 1;         // reconstructed, or concealed
constexpr uint8_t kMbOutputStale = 2;  // copied to the output before it was done

// Slice types as the codec numbers them.
constexpr int kSliceP = 0;
constexpr int kSliceI = 2;

// Macroblock type codes.
enum MbType : uint32_t {
  kPSkip = 0,
  kP16x16 = 1,
  kP16x8 = 2,
  kP8x16 = 3,
  kP8x8 = 8,
  kSub8x8 = 4,
  kSub8x4 = 5,
  kSub4x8 = 6,
  kSub4x4 = 7,
  kI4x4 = 9,
  kI16x16 = 10,
  kI8x8 = 11,
  kMbCopy = 12,
};
inline bool IsIntraType(uint32_t t) { return t >= kI4x4 && t <= kI8x8; }

// Arena handle: two passes over one zeroed block (count, then carve).
struct vexa_memhandle_struct {
  uint8_t *cursor;      // next free byte (any non-null value while counting)
  uint32_t remaining;   // bytes left in the block
  uint32_t used;        // bytes carved or counted
  int32_t counting;     // 1 in the counting pass
  void *allocation;     // AllocAlignedMem: the mapping to give back
  size_t allocation_size;
};

// Bit reader view of a payload in the stream buffer; the encoder's bit writer
// uses the further fields of the same record.
struct Bitstream {
  uint8_t *buf;         // payload (emulation prevention removed)
  int32_t length;       // payload bytes; four zero bytes always follow
  int32_t bitpos;       // next bit to read, 0 = MSB of the first byte
  int32_t error;        // set by any read that failed; sticky until reset
  // bit writer (encoder)
  int32_t bits_left;
  uint32_t cache;
  int32_t byte_pos;
  int32_t capacity;
  // bit writer state beyond the cache (encoder)
  int32_t zero_run;     // 0x00 bytes just emitted (emulation prevention)
  uint8_t escape;       // insert emulation-prevention bytes (slice data)
  uint8_t overflow;     // a byte was dropped at the capacity
  int32_t errors;       // values the syntax cannot carry (reported, clamped)
  int32_t saved_bits_left;
  int32_t saved_byte_pos;
  uint32_t saved_cache;
  int32_t saved_zero_run;
  uint8_t saved_overflow;
};

// Filled by the CAVLC symbol readers.
struct syntaxelement {
  int32_t value1;
  int32_t value2;
  int32_t len;
  int32_t inf;          // bit pattern
  int32_t error;        // -1 when a code was not found
};

struct VUI_Hrd {
  uint8_t present;
  int32_t cpb_cnt;                       // cpb_cnt_minus1 + 1
  int32_t bit_rate_scale;
  int32_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[32];
  uint32_t cpb_size_value_minus1[32];
  uint8_t cbr_flag[32];
  int32_t initial_cpb_removal_delay_length;  // _minus1 + 1
  int32_t cpb_removal_delay_length;
  int32_t dpb_output_delay_length;
  int32_t time_offset_length;
};

struct VUI {
  uint8_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  int32_t sar_width;
  int32_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  int32_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
  VUI_Hrd nal_hrd;
  VUI_Hrd vcl_hrd;
  uint8_t low_delay_hrd_flag;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_mb_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
  int32_t num_reorder_frames;
  int32_t max_dec_frame_buffering;
};

// Offsets of the six 4x4 and two 8x8 lists inside a scaling-list array.
constexpr int kScalingListsSize = 224;
extern const int scaling_matrix_indexes[8];

// Scaling mask: bit i = list i sent, bit 8 = matrices present,
// bit 9 + i = list i sent as a request for its default.
constexpr uint32_t kScalingPresent = 1u << 8;

struct seq_paramset_t {
  uint8_t valid;
  int32_t profile_idc;
  uint8_t constraint_set0_flag;
  uint8_t constraint_set1_flag;
  uint8_t constraint_set2_flag;
  uint8_t constraint_set3_flag;
  int32_t level_idc;
  int32_t seq_parameter_set_id;
  int32_t chroma_format_idc;             // 1 when absent
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  uint8_t lossless_qpprime_y_zero_flag;
  uint8_t seq_scaling_matrix_present_flag;
  int32_t log2_max_frame_num_minus4;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  int32_t num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1;
  int32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  int32_t frame_crop_left_offset;        // in luma samples (not H.264's crop units)
  int32_t frame_crop_right_offset;
  int32_t frame_crop_top_offset;
  int32_t frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  VUI vui;
  uint8_t scaling_lists[kScalingListsSize];
  uint32_t scaling_mask;
  int32_t PicSizeInMbs;
};

struct pic_paramset_t {
  uint8_t valid;
  int32_t pic_parameter_set_id;
  int32_t seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag;
  uint8_t pic_scaling_matrix_present_flag;
  uint8_t pic_order_present_flag;
  int32_t num_slice_groups_minus1;
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  uint8_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t constrained_intra_pred_flag;
  uint8_t redundant_pic_cnt_present_flag;
  int32_t second_chroma_qp_index_offset;
  uint8_t transform_8x8_mode_flag;
  uint32_t scaling_mask;
  uint8_t scaling_lists[kScalingListsSize];
  uint8_t tail_present;          // the 8x8/scaling/second offset fields were coded
};

// Memory-management operations of one slice header.
struct mmco_t {
  int32_t count;
  int32_t op[kMaxMmco + 1];
  int32_t arg1[kMaxMmco + 1];   // difference_of_pic_nums_minus1 / long_term_pic_num / max idx + 1
  int32_t arg2[kMaxMmco + 1];   // long_term_frame_idx (operations 3 and 6)
};

struct slice_t {
  int32_t idr_pic_id;
  int32_t qp;
  int32_t slice_type;            // 0 P, 2 I
  int32_t first_mb_in_slice;
  int32_t skip_run;              // CAVLC: -1 when a new run must be read
  Bitstream bs;
  int32_t pps_id;
  uint8_t reordering_flag;
  int32_t reordering_of_pic_nums_idc[13];
  int32_t abs_diff_pic_num_minus1[12];
  int32_t long_term_pic_num[12];
  int32_t disable_deblocking_filter_idc;
  int32_t alpha_offset;          // doubled
  int32_t beta_offset;           // doubled
  uint8_t idr_flag;
  int32_t nal_ref_idc;
  int32_t frame_num;
  uint8_t no_output_of_prior_pics_flag;
  uint8_t long_term_reference_flag;
  uint8_t adaptive_ref_pic_buffering_flag;
  mmco_t mmco;
  int32_t delta_pic_order_cnt[2];
  int32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t num_ref_idx_active;    // after the override
  int32_t cabac_init_idc;
  int32_t slice_number;          // running number within the picture
  int32_t slice_type_raw;        // as coded (0..9)
  uint8_t num_ref_idx_override;
  // encoder
  int32_t mb_count;
  int32_t skip_run_before;
  int32_t overhead_bytes;
};

// Encoder only.
struct vexa_nalu_t {
  uint8_t *buf;
  int32_t len;
};

struct macroblock {
  uint8_t cleared;
  uint8_t flags0;
  uint32_t mb_type;
  uint32_t slice_nr;             // 0xFFFFFFFF after the picture start
  macroblock *mb_a;              // left
  macroblock *mb_b;              // above
  macroblock *mb_d;              // above-left
  macroblock *mb_c;              // above-right
  int32_t delta_quant;
  int32_t qp;
  int32_t pred_class;            // 0 intra, 1 inter
  uint8_t p8x8ref0;
  // reconstruction working fields
  int32_t mb_addr;
  int32_t addr_a, addr_b, addr_c, addr_d;
  int32_t mb_x, mb_y;
  int32_t qpc[2];                // chroma QP of Cb and Cr
  int32_t cbp;                   // luma bits 0..3, chroma value * 16
  uint64_t cbp_blk;              // 4x4 blocks with coefficients: luma 0..15, chroma from 16
  uint64_t cbp_bits[2];
  uint32_t coded4x4;             // bit 4*row+col: luma 4x4 block with coefficients
  uint32_t coded8x8;             // bits 0..3
  int32_t i16mode;
  int32_t c_ipred_mode;
  uint8_t avail_b, avail_a, avail_c, avail_d;
  uint8_t intra_avail_b, intra_avail_a, intra_avail_d;
  uint8_t sub_type[4];
  uint8_t sub_parts[4];
  uint8_t transform_8x8;
  uint8_t all_8x8;
  uint8_t flag_bits;             // bit 0 intra, bit 1 non-zero mb_qp_delta, bit 2 skipped
  uint8_t cabac_transform_8x8;
  int16_t mvd[16][2];
  uint16_t nz_mask;              // loop filter: bit 4*row+col, 4x4 luma block with coefficients
  // encoder
  int32_t lambda32;
  int32_t cost;
  int32_t ref_idx;
  int8_t i4_rem[16];             // Intra 4x4 per block index: -1 = predicted mode, else rem 0-7
  uint8_t i8_mode[4];            // Intra 8x8 chosen mode per 8x8 block
  uint8_t i8_pred[4];            // and its predicted mode
};

// One picture of the decoded picture buffer (or the current picture).
struct storable_picture {
  int32_t poc;
  int32_t frame_num;
  int32_t used_for_ref;
  int32_t fresh;
  int32_t width, height, width_c, height_c;
  int32_t pitch, pitch_c;
  uint8_t *alloc_y, *alloc_u, *alloc_v;   // planes including the borders
  uint8_t *y, *u, *v;                     // first visible sample
  uint8_t *half[3];                       // encoder sub-sample planes (null here)
  uint8_t *half_origin[3];
  uint8_t *luma_origins[4];
  int32_t long_term;
  int32_t long_term_frame_idx;            // -1 none
};

struct mot_pred_struct {
  int32_t ref_idx;
  int32_t mv_x, mv_y;
};

struct pix_pos {
  int32_t available;
  int32_t mb_addr;
  int32_t x, y;
  int32_t pos_x, pos_y;
};

struct dequant_tables_struct_t {
  int32_t t[6][64];
  uint64_t unclamped;  // bit qp: the CAVLC reader's products at qp need no clamp
};

struct frameparam;
struct codec;
struct DeblockKernels;

// Reader slots installed per slice (CAVLC or CABAC).
typedef int (*ReadSymbolFct)(Bitstream *bs, frameparam *fp, macroblock *mb);
typedef int64_t (*ShowBitsFctType)(const uint8_t *buf, int bitpos, int length, int n);

struct frameparam {
  // QP and slice type; PPS id
  int32_t qp;
  int32_t slice_type;
  int32_t pps_id;
  // frame numbers and counters
  int32_t frame_num;
  int32_t prev_ref_frame_num;
  int32_t pic_count;
  int32_t slice_count;
  int32_t current_mb_nr;
  int32_t last_mb_nr;
  // ring indexes
  int32_t mb_idx_cur;
  int32_t mb_idx_up;
  // picture sizes
  int32_t width, height;             // padded luma
  int32_t prev_width, prev_height;
  int32_t prev_crop_width, prev_crop_height;
  int32_t width_c, height_c;
  int32_t mb_size_c;                 // 8 (4:2:0) or 16 (4:4:4)
  int32_t block_rows_c;              // chroma 4x4 block rows per component: 2 or 8
  int32_t pitch, pitch_c;
  int32_t size_y, size_c;            // plane bytes including borders
  int32_t pic_size_in_mbs;
  int32_t mb_width, mb_height;
  // macroblock position
  int32_t mb_x, mb_y;
  int32_t block_x, block_y;
  int32_t pix_x, pix_y;
  int32_t pix_c_x, pix_c_y;
  // picture order count state
  int32_t poc;
  int32_t last_started_poc;
  int32_t last_idr_pic_id;
  int32_t new_pic_pending;           // an SEI, SPS or PPS arrived since the last picture start
  int32_t PicOrderCntMsb;
  int32_t prev_poc_msb;
  int32_t prev_poc_lsb;
  int32_t FrameNumOffset;
  int32_t prev_frame_num_offset;
  int32_t prev_frame_num;
  int32_t expected_poc_delta;
  int32_t last_had_mmco5;
  // picture flags
  int32_t idr_flag;
  int32_t idr_seen;
  int32_t nal_ref_idc;
  int32_t num_ref_idx_active;
  int32_t max_long_term_idx;         // MaxLongTermFrameIdx + 1
  int32_t list0_size;
  uint8_t no_output_of_prior_pics_flag;
  uint8_t long_term_reference_flag;
  uint8_t adaptive_ref_pic_buffering_flag;
  mmco_t mmco;
  int32_t pic_in_progress;
  // prediction buffers and the 4x4 intra mode map (border of one entry)
  uint8_t *pred_y;                   // 16x16, stride 16
  uint8_t *pred_c[2];                // stride 16
  uint8_t **ipredmode;               // [y4 + 1][x4 + 1]
  // coefficients of the current macroblock: 16 luma, then Cb, then Cr 4x4 blocks
  // (raster order within a block), and the four 8x8 luma blocks (raster order)
  int32_t cof[48][16];
  int32_t cof8[4][64];
  int32_t cof_clean;                 // both arrays known to be all zero
  uint64_t cof_any;                  // bit b: cof[b] may hold non-zero values
  // non-zero counts: per macroblock 4 x (4 + chroma block rows)
  int32_t *nz_coeff;
  int32_t nz_per_mb;
  // Macroblock address bits cleared to find its counts: the decoder keeps a
  // ring of a power of two macroblocks (more than two rows), 0 keeps them all.
  int32_t nz_ring_off;
  // active parameter sets
  seq_paramset_t *active_sps;
  pic_paramset_t *active_pps;
  int32_t sps_in_use;                // an SPS/PPS pair was ever taken into use
  // processor
  uint32_t cpu_caps;
  int32_t cpu_level;
  DecKernels kernels;
  // Loop-filter kernels, chosen at the codec's first filtered macroblock (null before).
  const DeblockKernels *deblock_kernels;
  macroblock *filter_pending;        // decoded, not yet filtered (FilterBehind)
  // cropped output
  int32_t crop_width, crop_height;
  int32_t crop_width_c, crop_height_c;
  int32_t crop_left, crop_top;       // luma samples
  int32_t crop_size_y, crop_size_c;
  int32_t crop_flag;
  // chroma format: 0 4:2:0, 1 4:4:4
  int32_t chroma_format;
  int32_t chroma_blocks;             // 4 or 16 per component
  // parameter sets received: bit 0 SPS, bit 1 PPS
  int32_t paramsets_received;
  // reference index and motion vector maps (border of one block)
  int32_t **ref_idx;
  int32_t **ref_pic;                 // DPB index of each 4x4 block's reference, -1 intra
  int32_t ***mv;
  // pictures
  storable_picture *dec_picture;
  storable_picture *last_picture;
  // Macroblocks that no slice covers show the previous picture; it is copied
  // in only where needed (concealment source, null when none).
  const storable_picture *conceal_src;
  uint8_t *mb_done;                  // per macroblock: kMbDone, kMbOutputStale
  int32_t conceal_scan;              // every macroblock below is done
  int32_t out_row_next;              // first macroblock row the slice has not put out
  int32_t pad_row_next;              // macroblock rows above have final padded sides
  storable_picture *list0[kMaxRefFrames];
  // row offset tables
  int32_t *row_off_y, *row_off_c;
  int32_t *row_off_y2, *row_off_c2;
  // dequantisation state
  int32_t chroma_qp_offset[2];
  int32_t transform_8x8_mode;
  int32_t constrained_intra_pred;
  uint32_t scaling_mask;
  dequant_tables_struct_t dequant[8];
  int32_t dequant_8x8_cabac_order;   // which delivery order the 8x8 tables hold
  int32_t dequant_flat;              // the tables hold the flat lists': 1 CAVLC, 2 CABAC order; 0 not known
  // CABAC
  int32_t cabac;
  int32_t cabac_init_idc;
  DecContext cabac_contexts[kCabacContexts];  // indexed by the standard's ctxIdx
  // bit reader
  ShowBitsFctType show_bits;
  // reader slots
  ReadSymbolFct read_mb_type;
  ReadSymbolFct read_cbp;
  ReadSymbolFct read_dquant;
  ReadSymbolFct read_c_ipred;
  ReadSymbolFct read_transform_size;
  // encoder: the access unit being written and the parameter-set scratch
  uint8_t *au_buf;
  int32_t au_len;
  int32_t au_capacity;
  uint8_t *ps_buf;
  int32_t ps_capacity;
  // scratch for the encoder (additive)
  int32_t enc_reserved[16];
};

struct framebuffer {
  uint8_t *out_y, *out_u, *out_v;    // output buffer planes
  uint8_t *cur_y, *cur_u, *cur_v;    // current picture origins
  uint8_t *line_y, *line_u, *line_v; // two rows each, stride = pitch
  uint8_t *left_y, *left_u, *left_v; // 16 bytes each
  uint8_t *enc_extra;
  uint8_t *reserved[3];
};

struct vexa_core_statistic_data {
  int32_t nal_unit_type;
  int32_t nal_ref_idc;
  int32_t slice_type;
  int32_t first_mb_in_slice;
  int32_t transform_8x8_mode_flag;
  int32_t constrained_intra_pred_flag;
  int32_t qp;
  int32_t poc;
  int32_t frame_num;
  int32_t disable_deblocking_filter_idc;
  int32_t priority_id;
  int32_t dependency_id;
  int32_t quality_id;
  int32_t temporal_id;
};

// Encoder configuration that the parameter-set announcer reads.
struct encoder_config {
  int32_t profile_idc;
  int32_t level_idc;
  int32_t width, height;             // input picture size
  int32_t chroma_format;             // 0 4:2:0, 1 4:4:4
  int32_t num_ref_frames;
  int32_t temporal_levels;
  int32_t level0_ref_distance;
  int32_t cabac;
  int32_t constrained_intra_pred;
  int32_t transform_8x8;
  uint32_t matrix_flags;             // bit 0 SPS lists, bit 1 PPS lists
  uint8_t matrix_entries[12];        // bit 0: list sent (SPS), bit 1: list sent (PPS)
  int32_t search_range;
};

struct codingparam {
  encoder_config cfg;
  // The encoder's tables and the kernel dispatch table join here (their owners
  // add them); the decoder clears the whole part at InitDecode.
  int32_t subpel_mode;
  uint8_t encoder_reserved[64];
};

struct codec {
  codingparam cp;
  slice_t slice;
  vexa_nalu_t nalu;
  macroblock *mbs;                   // two rows of records, with a sentinel in front
  frameparam fp;
  framebuffer fb;
  vexa_core_statistic_data stat;
  uint8_t *nal_ptr[kMaxNalUnits];
  int32_t nal_size[kMaxNalUnits];
  int32_t nal_count;
  uint8_t completeOnly;
  seq_paramset_t sps[kMaxSps];
  pic_paramset_t pps[kMaxPps];
  storable_picture dpb[kMaxDpb];
  int32_t dpb_size;
  vexa_memhandle_struct stream_mem;
  uint8_t *stream_buf;
  void *picture_block;               // picture memory of the decoder, null until the first picture
  uint32_t picture_block_size;
};

// The library's error channel: every report is dropped.
void StoreErrorIntern(const char *file, int line, const char *text, int code);

// Clears a macroblock's non-zero counts (per_mb ints); 4:2:0's 24 as six
// 16-byte stores written out (a call, or the string store a loop becomes,
// costs more).
inline void ClearNzCounts(int32_t *nz, int per_mb) {
  if (per_mb == 24) {
    const __m128i z = _mm_setzero_si128();
    __m128i *q = reinterpret_cast<__m128i *>(nz);
    _mm_storeu_si128(q, z);
    _mm_storeu_si128(q + 1, z);
    _mm_storeu_si128(q + 2, z);
    _mm_storeu_si128(q + 3, z);
    _mm_storeu_si128(q + 4, z);
    _mm_storeu_si128(q + 5, z);
  } else {
    std::memset(nz, 0, sizeof(int32_t) * static_cast<size_t>(per_mb));
  }
}

}  // namespace vexa
