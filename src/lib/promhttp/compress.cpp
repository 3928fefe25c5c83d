/*
 * Sends a response body to a sink, either unchanged or compressed with gzip or zstd.
 * NewBodyEncoder picks the encoder and sets up its coder, so Write and Finish can rely on it being
 * ready; Finish comes once, after the last Write. Pieces handed to the sink are views that hold
 * only during the call, as the buffers behind them are reused. Once a sink call or coder fails,
 * `failed_` stays set and later calls return false without reaching the sink.
 */
#include "lib/promhttp/compress.h"

#include <zlib.h>
#include <zstd.h>

#include <string>

namespace promhttp {
namespace {

// Output is gathered up to this size before it goes to the sink, so that
// small families do not each cost a write.
constexpr size_t kChunk = 32 * 1024;

class Identity : public BodyEncoder {
 public:
  explicit Identity(Sink sink) : sink_(std::move(sink)) { buf_.reserve(kChunk); }
  bool Write(std::string_view data) override {
    if (failed_) return false;
    // What is buffered goes out first, which keeps the bytes in order. With 30000 bytes held and
    // 5000 arriving, the sum exceeds 32768, so the 30000 are sent and the 5000 are then buffered.
    if (buf_.size() + data.size() > kChunk && !flush()) return false;
    // The buffer is empty at this point, so a large piece can skip it without overtaking anything.
    if (data.size() >= kChunk) return send(data);
    buf_.append(data);
    return true;
  }
  bool Finish() override { return !failed_ && flush(); }

 private:
  bool flush() {
    if (buf_.empty()) return true;
    bool ok = send(buf_);
    buf_.clear();
    return ok;
  }
  bool send(std::string_view data) {
    if (!sink_(data)) failed_ = true;
    return !failed_;
  }
  Sink sink_;
  std::string buf_;
  bool failed_ = false;
};

class Gzip : public BodyEncoder {
 public:
  explicit Gzip(Sink sink) : sink_(std::move(sink)), out_(kChunk, '\0') {}
  ~Gzip() override {
    // deflateEnd may only follow a successful deflateInit2.
    if (ready_) deflateEnd(&z_);
  }
  bool Init() {
    // 15 window bits plus 16 selects the gzip wrapper.
    ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
             Z_OK;
    return ready_;
  }
  bool Write(std::string_view data) override { return run(data, Z_NO_FLUSH); }
  bool Finish() override { return run({}, Z_FINISH); }

 private:
  bool run(std::string_view data, int flush) {
    if (failed_) return false;
    // zlib's input pointer is not const by default, but deflate only reads through it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    while (true) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is let through on purpose: it only says that no progress was possible, as when
      // the previous round filled the buffer exactly and nothing is left.
      if (rc == Z_STREAM_ERROR) return fail();
      size_t have = out_.size() - z_.avail_out;
      if (have > 0 && !sink_(std::string_view(out_.data(), have))) return fail();
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
      } else if (z_.avail_in == 0 && z_.avail_out != 0) {
        return true;
      }
    }
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  Sink sink_;
  // Zeroed, so that zlib uses its default allocation functions.
  z_stream z_{};
  std::string out_;
  bool ready_ = false;
  bool failed_ = false;
};

class Zstd : public BodyEncoder {
 public:
  explicit Zstd(Sink sink) : sink_(std::move(sink)), out_(ZSTD_CStreamOutSize(), '\0') {}
  // ZSTD_freeCCtx accepts null, which covers a context that was never created.
  ~Zstd() override { ZSTD_freeCCtx(ctx_); }
  bool Init() {
    ctx_ = ZSTD_createCCtx();
    return ctx_ && !ZSTD_isError(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, 1));
  }
  bool Write(std::string_view data) override { return run(data, ZSTD_e_continue); }
  bool Finish() override { return run({}, ZSTD_e_end); }

 private:
  bool run(std::string_view data, ZSTD_EndDirective mode) {
    if (failed_) return false;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    while (true) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      size_t left = ZSTD_compressStream2(ctx_, &out, &in, mode);
      if (ZSTD_isError(left)) return fail();
      if (out.pos > 0 && !sink_(std::string_view(out_.data(), out.pos))) return fail();
      // When ending, the return value is what remains to be flushed, and 0 means the frame is
      // complete. Otherwise it is enough that the input is consumed; zstd may hold compressed data
      // back until a later call.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  Sink sink_;
  ZSTD_CCtx* ctx_ = nullptr;
  std::string out_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<BodyEncoder> NewBodyEncoder(Coding coding, BodyEncoder::Sink sink) {
  switch (coding) {
    case Coding::Gzip: {
      auto g = std::make_unique<Gzip>(std::move(sink));
      // Dropping the encoder here is fine even half set up, as its destructor checks `ready_`.
      if (!g->Init()) return nullptr;
      return g;
    }
    case Coding::Zstd: {
      auto z = std::make_unique<Zstd>(std::move(sink));
      if (!z->Init()) return nullptr;
      return z;
    }
    case Coding::Identity: break;
  }
  return std::make_unique<Identity>(std::move(sink));
}

}  // namespace promhttp
