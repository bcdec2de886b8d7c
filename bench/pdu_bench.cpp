// Time to build one full-size PDU text: 160 characters in GSM 7-bit, and
// 70 characters in UCS2, from a code page 1251 text and from a Unicode one.
#include <benchmark/benchmark.h>

#include <string>

#include "pdu/message.h"
#include "platform/codepage.h"

namespace {

const CString kSca = "00";
const CString kNumber = "79210000000";

CString Text(std::string_view utf8Piece, int length)
{
    std::string text;
    const std::string piece = Utf8ToCp1251(utf8Piece);
    while (static_cast<int>(text.size()) < length)
        text += piece;
    text.resize(static_cast<size_t>(length));
    return CString(text);
}

void BM_MakePdu7Bit160(benchmark::State& state)
{
    const CString text = Text("The quick brown fox jumps over the lazy dog 0123456789. ", 160);
    for (auto _ : state)
        benchmark::DoNotOptimize(CMessage::MakePdu7Bit(kSca, kNumber, text));
}
BENCHMARK(BM_MakePdu7Bit160);

void BM_MakePduUcs270(benchmark::State& state)
{
    const CString text = Text("Съешь же ещё этих мягких французских булок, да выпей чаю. ", 70);
    for (auto _ : state)
        benchmark::DoNotOptimize(CMessage::MakePduUcs2(kSca, kNumber, text));
}
BENCHMARK(BM_MakePduUcs270);

// Unicode texts beyond code page 1251: GSM letters and an extension
// character, and UCS2 with surrogate pairs (35 emoji, 70 UTF-16 units).
void BM_MakePdu7Bit160Unicode(benchmark::State& state)
{
    std::u32string text;
    while (text.size() < 160)
        text += U"Straße ñ é £5 café ΔΩ {ok} € ";
    text.resize(160);
    for (auto _ : state)
        benchmark::DoNotOptimize(CMessage::MakePdu7Bit(kSca, kNumber, text));
}
BENCHMARK(BM_MakePdu7Bit160Unicode);

void BM_MakePduUcs2Emoji70(benchmark::State& state)
{
    const std::u32string text(35, U'\U0001F600');
    for (auto _ : state)
        benchmark::DoNotOptimize(CMessage::MakePduUcs2(kSca, kNumber, text));
}
BENCHMARK(BM_MakePduUcs2Emoji70);

} // namespace
