// SipHash-1-3 (one compression round per block, three finalisation rounds)
// with a 128-bit key, as published by Aumasson and Bernstein. Used for the
// hash of LimitSet objects, which must not depend on the interpreter's
// per-process hash seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::py {

class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void update(std::span<const std::uint8_t> bytes) noexcept {
        for (const std::uint8_t byte : bytes) {
            tail_ |= static_cast<std::uint64_t>(byte) << (8 * (length_ % 8));
            ++length_;
            if (length_ % 8 == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }

    void update(std::uint8_t byte) noexcept { update(std::span<const std::uint8_t>(&byte, 1)); }

    // Appends an integer as its eight little-endian bytes.
    void update_u64_le(std::uint64_t value) noexcept {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        update(bytes);
    }

    // The digest of everything given so far; the state is left unchanged.
    std::uint64_t finish() const noexcept {
        SipHash13 s = *this;
        const std::uint64_t last = s.tail_ | (static_cast<std::uint64_t>(s.length_ & 0xff) << 56);
        s.compress(last);
        s.v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

    void round() noexcept {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    void compress(std::uint64_t m) noexcept {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // bytes of the incomplete block, little-endian
    std::uint64_t length_ = 0;   // bytes given so far
};

}  // namespace velmora::py
