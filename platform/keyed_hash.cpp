#include "platform/keyed_hash.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kBlock = 64;

uint32_t Rotated(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Sha256 {
public:
    void Add(std::string_view bytes)
    {
        for (const char c : bytes) {
            m_block[m_filled++] = static_cast<uint8_t>(c);
            if (m_filled == kBlock)
                Compress();
        }
        m_length += bytes.size();
    }

    std::string Digest()
    {
        const uint64_t bits = m_length * 8;
        Add(std::string_view("\x80", 1));
        while (m_filled != kBlock - 8)
            Add(std::string_view("\0", 1));
        std::string length;
        for (int i = 7; i >= 0; --i)
            length += static_cast<char>(bits >> (i * 8));
        Add(length);
        std::string digest;
        for (const uint32_t word : m_state)
            for (int i = 3; i >= 0; --i)
                digest += static_cast<char>(word >> (i * 8));
        return digest;
    }

private:
    void Compress()
    {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{m_block[i * 4]} << 24 | uint32_t{m_block[i * 4 + 1]} << 16 |
                   uint32_t{m_block[i * 4 + 2]} << 8 | m_block[i * 4 + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotated(w[i - 15], 7) ^ Rotated(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotated(w[i - 2], 17) ^ Rotated(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = m_state;
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = Rotated(v[4], 6) ^ Rotated(v[4], 11) ^ Rotated(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + kRounds[i] + w[i];
            const uint32_t s0 = Rotated(v[0], 2) ^ Rotated(v[0], 13) ^ Rotated(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i)
            m_state[i] += v[i];
        m_filled = 0;
    }

    std::array<uint32_t, 8> m_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t m_block[kBlock] = {};
    size_t m_filled = 0;
    uint64_t m_length = 0;
};

// Through a volatile pointer: the key's copies do not outlive the hash.
void Wipe(std::string& bytes)
{
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

} // namespace

std::string KeyedHash(std::string_view key, std::string_view message)
{
    std::string block(key);
    if (block.size() > kBlock) {
        Sha256 shortened;
        shortened.Add(block);
        Wipe(block);
        block = shortened.Digest();
    }
    block.resize(kBlock, '\0');
    std::string inner = block, outer = block;
    for (size_t i = 0; i < kBlock; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ 0x36);
        outer[i] = static_cast<char>(outer[i] ^ 0x5c);
    }
    Wipe(block);
    Sha256 first;
    first.Add(inner);
    first.Add(message);
    Wipe(inner);
    Sha256 second;
    second.Add(outer);
    second.Add(first.Digest());
    Wipe(outer);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char c : second.Digest()) {
        hex += kHex[static_cast<uint8_t>(c) >> 4];
        hex += kHex[static_cast<uint8_t>(c) & 0xF];
    }
    return hex;
}
