// SipHash: a keyed 64-bit hash over a byte stream, written piece by piece. SipHash-1-3 (one compression round per
// 8-byte block, three finalisation rounds) is what the drum-kit library's in-process keys use; 2-4 is the
// original. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
public:
    // [any thread]
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ull),
          v1_(k1 ^ 0x646f72616e646f6dull),
          v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            tail_ |= std::uint64_t(p[i]) << (8 * (length_ & 7));
            ++length_;
            if ((length_ & 7) == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v) { write(&v, 1); }
    // Integers go in as little-endian bytes.
    void write_le(std::uint64_t v, std::size_t bytes = 8) {
        for (std::size_t i = 0; i < bytes; ++i) write_u8(std::uint8_t(v >> (8 * i)));
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        const std::uint64_t last = s.tail_ | (std::uint64_t(s.length_ & 0xff) << 56);
        s.compress(last);
        s.v2_ ^= 0xff;
        for (int i = 0; i < FinalRounds; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

using SipHash13 = SipHasher<1, 3>;
using SipHash24 = SipHasher<2, 4>;

}  // namespace core
