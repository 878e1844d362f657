#!/usr/bin/env bash
# Compares the SPS, PPS and slice-header fields that vexa-headers reads with
# those of FFmpeg's trace_headers bitstream filter over the same stream.
#
#   compare-headers.sh VEXA_HEADERS WORKDIR SIZE FRAMES [x264 options...]
set -uo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,5p' "$0"
  exit 2
fi
tool=$1 work=$2 size=$3 frames=$4
shift 4
mkdir -p "$work"
cd "$work" || exit 2
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25,noise=alls=24:allf=t" \
  -frames:v "$frames" -pix_fmt yuv420p src.y4m || exit 2
x264 --quiet "$@" -o s.264 src.y4m >/dev/null 2>&1 || { echo "x264 failed: $*"; exit 2; }
"$tool" s.264 >ours.txt || { echo "vexa-headers refused a unit"; exit 1; }
names=$(sed 's/ = .*//' ours.txt | sort -u | paste -sd'|')
# trace_headers lists the extradata copy of the parameter sets first: skip it,
# and the SEI messages, which the decoder does not read.
ffmpeg -nostdin -hide_banner -loglevel trace -i s.264 -c copy -bsf:v trace_headers -f null - 2>&1 \
  | grep '\[trace_headers' \
  | awk '/Extradata/{skip=1} /Packet:/{skip=0} !skip' \
  | awk '/\] (Supplemental Enhancement Information|Buffering Period|Picture Timing|User Data)/{sei=1}
         /\] (Sequence Parameter Set|Picture Parameter Set|Slice Header|Packet:)/{sei=0} !sei' \
  | sed -E 's/^\[trace_headers[^]]*\] [0-9]+ +//' \
  | awk -v pat="^($names)$" '{ if ($1 ~ pat) print $1 " = " $NF }' >ffmpeg.txt
if ! diff -q ffmpeg.txt ours.txt >/dev/null; then
  echo "MISMATCH ($size $*)"
  diff ffmpeg.txt ours.txt | head -10
  exit 1
fi
echo "ok: $(wc -l <ours.txt) fields equal ($size $*)"
