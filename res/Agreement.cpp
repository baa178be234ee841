// The agreement is written below as a title and paragraphs. At compile time they are
// joined with CR LF line breaks (the multi-line edit needs both characters) and cut into
// the 47 string-table pieces: the title line with its empty line is the first piece, the
// body is shared out evenly over the others, never splitting a CR LF pair.
#include "res/Agreement.h"

#include <array>

namespace res {

namespace {

constexpr std::string_view kTitle = "\t\t\tOSTRAND INC. END-USER LICENSE AGREEMENT";

constexpr std::string_view kParagraphs[] = {
    "PLACEHOLDER. This text stands in until the agreement wording is written. It is long "
    "enough to be cut into forty-six pieces of the body.",
};

constexpr std::string_view kBreak = "\r\n";

constexpr std::size_t TextLength() {
    std::size_t n = kTitle.size() + 2 * kBreak.size();
    for (std::size_t i = 0; i < std::size(kParagraphs); ++i) {
        n += kParagraphs[i].size() + kBreak.size();
        if (i + 1 < std::size(kParagraphs)) n += kBreak.size();
    }
    return n;
}

constexpr std::size_t kTextLength = TextLength();

// Title, empty line, then the paragraphs with an empty line between two of them; the
// text ends with a line break.
constexpr std::array<char, kTextLength> kText = [] {
    std::array<char, kTextLength> a{};
    std::size_t at = 0;
    auto put = [&](std::string_view s) {
        for (char c : s) a[at++] = c;
    };
    put(kTitle);
    put(kBreak);
    put(kBreak);
    for (std::size_t i = 0; i < std::size(kParagraphs); ++i) {
        put(kParagraphs[i]);
        put(kBreak);
        if (i + 1 < std::size(kParagraphs)) put(kBreak);
    }
    return a;
}();

constexpr std::size_t kHeadLength = kTitle.size() + 2 * kBreak.size();

// Start offsets of the pieces, with one more entry for the end of the text. Piece i of
// the body ends near i/46 of its length, one character earlier where that would part
// a CR from its LF.
constexpr std::array<std::size_t, kAgreementPieces + 1> kCuts = [] {
    std::array<std::size_t, kAgreementPieces + 1> cuts{};
    constexpr std::size_t bodyPieces = kAgreementPieces - 1;
    constexpr std::size_t bodyLength = kTextLength - kHeadLength;
    cuts[0] = 0;
    cuts[1] = kHeadLength;
    for (std::size_t i = 1; i < bodyPieces; ++i) {
        std::size_t cut = kHeadLength + (bodyLength * i + bodyPieces / 2) / bodyPieces;
        if (kText[cut - 1] == '\r' && kText[cut] == '\n') --cut;
        cuts[i + 1] = cut;
    }
    cuts[kAgreementPieces] = kTextLength;
    return cuts;
}();

constexpr bool PiecesFit() {
    for (std::size_t i = 0; i < kAgreementPieces; ++i) {
        if (kCuts[i + 1] <= kCuts[i]) return false;
        if (kCuts[i + 1] - kCuts[i] > kAgreementPieceMax) return false;
    }
    return true;
}
static_assert(PiecesFit(), "the agreement does not fit 47 pieces of 1 to 128 characters");

constexpr bool LineBreaksArePairs() {
    for (std::size_t i = 0; i < kTextLength; ++i) {
        bool cr = kText[i] == '\r';
        bool lfNext = i + 1 < kTextLength && kText[i + 1] == '\n';
        bool lf = kText[i] == '\n';
        bool crBefore = i > 0 && kText[i - 1] == '\r';
        if ((cr && !lfNext) || (lf && !crBefore)) return false;
    }
    return true;
}
static_assert(LineBreaksArePairs(), "the agreement has a lone CR or LF");

}  // namespace

std::string_view AgreementPiece(std::size_t index) {
    if (index >= kAgreementPieces) return {};
    return std::string_view(kText.data() + kCuts[index], kCuts[index + 1] - kCuts[index]);
}

}  // namespace res
