// OpenH264 (the system's libopenh264) as a peer of the comparison: raw I420
// in, Annex B out, camera real-time usage, one thread, a fixed QP with rate
// control, adaptive quantisation, scene-change detection and frame skipping
// off, one IDR picture at the start and P pictures after it; the time spent
// inside EncodeFrame alone.
//
// Usage: openh264_encode --size WxH --input in.yuv --output out.264 --qp N
//          [--frames N] [--refs N] [--cabac] [--complexity 0|1|2]
#include <cstdio>
#include <string>

#include <wels/codec_api.h>

#include "bench/encoder_compare/driver_io.h"

using namespace encoder_compare;

namespace {

int Fail(const std::string &why) { return encoder_compare::Fail("openh264_encode", why); }

struct EncoderDeleter {
  void operator()(ISVCEncoder *e) const {
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
  }
};

}  // namespace

int main(int argc, char **argv) {
  Options opt(argc, argv);
  Job job(opt);
  const int w = job.w, h = job.h, qp = job.qp;
  const int refs = opt.Int("refs", 1, 1, 16);
  const int complexity = opt.Int("complexity", -1, 0, 2);
  const std::string problem = job.Open();
  if (!problem.empty()) return Fail(problem);

  const long rss_start = ResidentKb();
  ISVCEncoder *raw = nullptr;
  if (WelsCreateSVCEncoder(&raw) != 0 || !raw) return Fail("WelsCreateSVCEncoder failed");
  std::unique_ptr<ISVCEncoder, EncoderDeleter> enc(raw);
  int log_level = WELS_LOG_ERROR;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &log_level);

  SEncParamExt p;
  enc->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = w;
  p.iPicHeight = h;
  p.fMaxFrameRate = 30;
  p.iRCMode = RC_OFF_MODE;
  p.iTargetBitrate = 50000000;  // unused with rate control off, but must be valid
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iMinQp = qp;
  p.iMaxQp = qp;
  p.bEnableFrameSkip = false;
  p.bEnableAdaptiveQuant = false;
  p.bEnableSceneChangeDetect = false;
  p.bEnableDenoise = false;
  p.uiIntraPeriod = 0;
  p.iNumRefFrame = refs;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.iMultipleThreadIdc = 1;
  p.iEntropyCodingModeFlag = opt.Has("cabac") ? 1 : 0;
  if (complexity >= 0) p.iComplexityMode = static_cast<ECOMPLEXITY_MODE>(complexity);
  SSpatialLayerConfig &layer = p.sSpatialLayers[0];
  layer.iVideoWidth = w;
  layer.iVideoHeight = h;
  layer.fFrameRate = 30;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.iDLayerQp = qp;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (enc->InitializeExt(&p) != 0) return Fail("InitializeExt refused the configuration");
  int format = videoFormatI420;
  enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = w;
  pic.iPicHeight = h;
  pic.iStride[0] = w;
  pic.iStride[1] = pic.iStride[2] = w / 2;
  EncodeClock clock;
  long long bytes = 0;
  int coded = 0;
  while (const uint8_t *src = job.Next(coded)) {
    // The API takes non-const planes but only reads them.
    uint8_t *y = const_cast<uint8_t *>(src);
    pic.pData[0] = y;
    pic.pData[1] = y + static_cast<size_t>(w) * h;
    pic.pData[2] = pic.pData[1] + static_cast<size_t>(w / 2) * (h / 2);
    pic.uiTimeStamp = static_cast<long long>(coded) * 1000 / 30;
    SFrameBSInfo info{};
    clock.Start();
    const int r = enc->EncodeFrame(&pic, &info);
    clock.Stop();
    if (r != cmResultSuccess) return Fail("EncodeFrame failed on picture " + std::to_string(coded));
    if (info.eFrameType == videoFrameTypeSkip) return Fail("picture " + std::to_string(coded) + " was skipped");
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo &li = info.sLayerInfo[l];
      size_t n = 0;
      for (int k = 0; k < li.iNalCount; ++k) n += static_cast<size_t>(li.pNalLengthInByte[k]);
      if (!WriteAll(job.out.get(), li.pBsBuf, n)) return Fail("write failed");
      bytes += static_cast<long long>(n);
    }
    ++coded;
  }
  enc.reset();
  Report(coded, clock.Seconds(), bytes, rss_start);
  return 0;
}
