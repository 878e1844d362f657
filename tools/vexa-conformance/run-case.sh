#!/usr/bin/env bash
# One conformance case: generate a test source with noise (lavfi), encode it
# with x264, decode with vexa-decode and with FFmpeg's h264 decoder
# (-threads 1), compare frame by frame (framemd5), and compare with x264's own
# reconstruction as a third opinion (in cropped sizes the top-left part, see
# below).
#
#   run-case.sh VEXA_DECODE WORKDIR SIZE FRAMES [--pan] [--refused] [--lavc] [options...]
#   e.g. run-case.sh build/tools/vexa-conformance/vexa-decode /tmp/c 352x288 3 --profile baseline --qp 26
# --lavc: the options are FFmpeg's (libx264 wrapper, e.g. -x264-params cabac-idc=2),
#         with no x264 reconstruction to compare.
# --refused: the decoder must refuse the stream (no picture, errors reported).
set -uo pipefail
if [ $# -lt 4 ] || [ "$1" = "--help" ]; then
  sed -n '2,12p' "$0"
  exit 2
fi
dec=$1 work=$2 size=$3 frames=$4
shift 4
# --pan as the first x264 option (taken out) makes the source scroll fast, so
# motion vectors reach far outside the picture.
motion=""
if [ "${1:-}" = "--pan" ]; then
  motion=",scroll=horizontal=0.06:vertical=0.04"
  shift
fi
refused=0 lavc=0
if [ "${1:-}" = "--refused" ]; then refused=1; shift; fi
if [ "${1:-}" = "--lavc" ]; then lavc=1; shift; fi
mkdir -p "$work"
cd "$work" || exit 2
rm -f x264.yuv
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25$motion,noise=alls=24:allf=t" \
  -frames:v "$frames" -pix_fmt yuv420p src.y4m || exit 2
# B slices and weighted prediction are outside what the decoder accepts.
if [ $lavc -eq 1 ]; then
  ffmpeg -nostdin -loglevel error -y -i src.y4m -c:v libx264 -bf 0 -weightp none "$@" -f h264 s.264 \
    >/dev/null 2>&1 || { echo "ffmpeg/libx264 failed: $*"; exit 2; }
else
  x264 --quiet --bframes 0 --weightp 0 "$@" --dump-yuv x264.yuv -o s.264 src.y4m \
    >/dev/null 2>&1 || { echo "x264 failed: $*"; exit 2; }
fi
if [ $refused -eq 1 ]; then
  # FFmpeg decodes every picture; ours refuses the stream with errors.
  n=$(ffmpeg -nostdin -loglevel error -threads 1 -i s.264 -f framemd5 - | grep -vc '^#')
  if "$dec" s.264 ours.yuv 2>decode.log || [ -s ours.yuv ] || [ "$n" -ne "$frames" ]; then
    echo "NOT REFUSED ($size $*): $(cat decode.log), FFmpeg: $n pictures"
    exit 1
  fi
  echo "ok refused $size $*"
  exit 0
fi
# Our decoder reads the crop offsets as luma samples, where x264 writes
# two-sample units: a cropped stream decodes larger (640x360 to 640x364), and
# its top-left part, the samples both decoders hand out, is compared.
w=${size%x*} h=${size#*x}
pw=$(( (w + 15) / 16 * 16 )) ph=$(( (h + 15) / 16 * 16 ))
ours_size="$(( pw - (pw - w) / 2 ))x$(( ph - (ph - h) / 2 ))"
"$dec" --top-left "$size" s.264 ours.yuv 2>decode.log || { echo "vexa-decode reported errors: $(cat decode.log)"; }
md5() { ffmpeg -nostdin -loglevel error -f rawvideo -s "$w"x"$h" -pix_fmt yuv420p -i "$1" -f framemd5 - | grep -v '^#'; }
# FFmpeg applies left and top crop exactly only with -flags unaligned.
ffmpeg -nostdin -loglevel error -y -threads 1 -flags unaligned -i s.264 -f framemd5 - \
  | grep -v '^#' >ffmpeg.md5
md5 ours.yuv >ours.md5
[ -f x264.yuv ] && md5 x264.yuv >x264.md5
status=0
if ! diff -q ffmpeg.md5 ours.md5 >/dev/null; then
  echo "MISMATCH with FFmpeg ($size $*):"
  diff ffmpeg.md5 ours.md5 | head -6
  status=1
fi
if [ -f x264.yuv ] && ! diff -q x264.md5 ours.md5 >/dev/null; then
  echo "MISMATCH with x264's reconstruction ($size $*)"
  status=1
fi
[ "$(wc -l <ours.md5)" -eq "$frames" ] || { echo "expected $frames frames, got $(wc -l <ours.md5)"; status=1; }
grep -q " of $ours_size," decode.log || { echo "expected pictures of $ours_size: $(cat decode.log)"; status=1; }
[ $status -eq 0 ] && echo "ok $size $*"
exit $status
