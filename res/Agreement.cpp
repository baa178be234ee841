// The agreement is written below as a title and paragraphs. At compile time they are
// joined with CR LF line breaks (the multi-line edit needs both characters) and cut into
// the 47 string-table pieces: the title line with its empty line is the first piece, the
// body is shared out evenly over the others, never splitting a CR LF pair.
#include "res/Agreement.h"

#include <array>

namespace res {

namespace {

// The three leading tabs count as characters, so the title is 42 long; a string_view made from a
// literal leaves out the closing NUL.
constexpr std::string_view kTitle = "\t\t\tOSTRAND INC. END-USER LICENSE AGREEMENT";

// Each element is one paragraph. The literals inside it join with nothing between them, so a line
// that goes on needs its own trailing space, and a comma left out between two elements silently
// merges two paragraphs. Write no line breaks here, since the code below adds them. Section 8
// names other sections by number, so renumbering has to reach it too.
constexpr std::string_view kParagraphs[] = {
    "IMPORTANT - READ CAREFULLY: This End-User License Agreement (\"Agreement\") is a "
    "legal agreement between you (either an individual or a single entity) and Ostrand "
    "Inc. (\"Ostrand\") for the Norvane device software, the Norvane Rescue Utility and "
    "any related documentation and updates (together, the \"Software\"). By installing, "
    "copying or otherwise using the Software, you agree to be bound by the terms of this "
    "Agreement. If you do not agree to these terms, do not install or use the Software.",
    "1. LICENSE GRANT. Subject to the terms of this Agreement, Ostrand grants you a "
    "non-exclusive, non-transferable license to install and use the Software solely to "
    "operate, upgrade or restore Norvane devices that you own or lawfully control, and to "
    "make one copy of the Software for backup purposes.",
    "2. RESTRICTIONS. You may not (a) modify, adapt, translate or create derivative works "
    "of the Software; (b) reverse engineer, decompile or disassemble the Software, except "
    "to the extent that applicable law expressly permits it despite this limitation; (c) "
    "rent, lease, lend, sell, sublicense or otherwise distribute the Software; (d) remove "
    "or alter any proprietary notices or labels on the Software; or (e) use the Software "
    "with any device other than a Norvane device.",
    "3. OWNERSHIP. The Software is licensed, not sold. Ostrand and its suppliers retain "
    "all right, title and interest in and to the Software, including all copyrights, "
    "patents, trade secrets and other intellectual property rights. All rights not "
    "expressly granted to you in this Agreement are reserved by Ostrand.",
    "4. UPDATES. Ostrand may, at its discretion, provide updates to the Software. Any "
    "update is part of the Software and is governed by this Agreement unless it comes "
    "with separate terms. Installing an update may replace earlier versions and may reset "
    "device settings; you are responsible for keeping a copy of your configuration.",
    "5. THIRD-PARTY COMPONENTS. The Software may include components that are licensed to "
    "you under their own license terms, which are supplied with those components. Nothing "
    "in this Agreement limits your rights under, or grants you rights that supersede, the "
    "terms of any such license.",
    "6. NO WARRANTY. THE SOFTWARE IS PROVIDED \"AS IS\" AND WITHOUT WARRANTY OF ANY KIND. "
    "TO THE MAXIMUM EXTENT PERMITTED BY APPLICABLE LAW, OSTRAND AND ITS SUPPLIERS "
    "DISCLAIM ALL WARRANTIES, EXPRESS OR IMPLIED, INCLUDING THE IMPLIED WARRANTIES OF "
    "MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE, TITLE AND NON-INFRINGEMENT. "
    "OSTRAND DOES NOT WARRANT THAT THE SOFTWARE WILL BE ERROR-FREE OR THAT ITS OPERATION "
    "WILL BE UNINTERRUPTED.",
    "7. LIMITATION OF LIABILITY. TO THE MAXIMUM EXTENT PERMITTED BY APPLICABLE LAW, IN NO "
    "EVENT SHALL OSTRAND OR ITS SUPPLIERS BE LIABLE FOR ANY SPECIAL, INCIDENTAL, INDIRECT "
    "OR CONSEQUENTIAL DAMAGES WHATSOEVER, INCLUDING DAMAGES FOR LOSS OF PROFITS, LOSS OF "
    "DATA, BUSINESS INTERRUPTION OR NETWORK DOWNTIME, ARISING OUT OF THE USE OF OR "
    "INABILITY TO USE THE SOFTWARE, EVEN IF OSTRAND HAS BEEN ADVISED OF THE POSSIBILITY "
    "OF SUCH DAMAGES. OSTRAND'S ENTIRE LIABILITY UNDER THIS AGREEMENT SHALL NOT EXCEED "
    "THE AMOUNT YOU PAID FOR THE NORVANE DEVICE.",
    "8. TERMINATION. This Agreement is effective until terminated. It terminates "
    "automatically if you fail to comply with any of its terms. Upon termination you must "
    "stop using the Software and destroy all copies of it in your possession. Sections 3, "
    "6, 7, 9, 10 and 11 survive termination.",
    "9. EXPORT. You agree to comply with all applicable export and import laws and "
    "regulations. You may not export or re-export the Software to any country, person or "
    "entity to which such export is prohibited.",
    "10. U.S. GOVERNMENT RIGHTS. The Software is a \"commercial item\" consisting of "
    "\"commercial computer software\" and \"commercial computer software documentation\". "
    "Government users acquire the Software with only those rights set forth in this "
    "Agreement.",
    "11. GOVERNING LAW. This Agreement is governed by the laws of the State of Delaware, "
    "United States of America, without regard to its conflict of laws principles. The "
    "United Nations Convention on Contracts for the International Sale of Goods does not "
    "apply.",
    "12. ENTIRE AGREEMENT. This Agreement is the entire agreement between you and Ostrand "
    "concerning the Software and supersedes all prior or contemporaneous communications. "
    "If any provision is held unenforceable, the remaining provisions stay in full force. "
    "No waiver of any term is effective unless it is in writing and signed by Ostrand.",
    "Copyright (C) Ostrand Inc. All rights reserved. Norvane is a trademark of Ostrand "
    "Inc.",
};

constexpr std::string_view kBreak = "\r\n";

// Has to count exactly what the kText initialiser puts, under the same conditions. A result too
// small makes that initialiser write past its array, which constant evaluation rejects; one too
// large leaves NUL characters at the end of the text, which neither static_assert looks for.
constexpr std::size_t TextLength() {
    std::size_t n = kTitle.size() + 2 * kBreak.size();
    for (std::size_t i = 0; i < std::size(kParagraphs); ++i) {
        n += kParagraphs[i].size() + kBreak.size();
        // The last paragraph gets no empty line after it: 14 paragraphs give 14 + 13 breaks, which
        // is 54 characters.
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
    // put moves the shared position on, so the order of the calls below is the layout of the text.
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

// 42 characters of title and two breaks of 2 make 46, the whole length of piece 0.
constexpr std::size_t kHeadLength = kTitle.size() + 2 * kBreak.size();

// Start offsets of the pieces, with one more entry for the end of the text. Piece i of
// the body ends near i/46 of its length, one character earlier where that would part
// a CR from its LF.
constexpr std::array<std::size_t, kAgreementPieces + 1> kCuts = [] {
    std::array<std::size_t, kAgreementPieces + 1> cuts{};
    // Piece 0 is the title, so 46 pieces are left for the body.
    constexpr std::size_t bodyPieces = kAgreementPieces - 1;
    constexpr std::size_t bodyLength = kTextLength - kHeadLength;
    cuts[0] = 0;
    cuts[1] = kHeadLength;
    // Stops at 45: these are the inner cuts, stored in entries 2 to 46. The start of the body and
    // the end of the text are set directly.
    for (std::size_t i = 1; i < bodyPieces; ++i) {
        // Adding half the divisor rounds to the nearest character instead of down. A body of 1000
        // would give 1023 / 46 = 22 for i = 1 and 2023 / 46 = 43 for i = 2. Multiplying before
        // dividing keeps the rounding error from adding up over the pieces.
        std::size_t cut = kHeadLength + (bodyLength * i + bodyPieces / 2) / bodyPieces;
        // A cut inside a pair moves before the CR, so the whole pair opens the next piece. That
        // piece can grow by one character, from 128 to 129 for example, which PiecesFit then
        // refuses.
        if (kText[cut - 1] == '\r' && kText[cut] == '\n') --cut;
        cuts[i + 1] = cut;
    }
    cuts[kAgreementPieces] = kTextLength;
    return cuts;
}();

constexpr bool PiecesFit() {
    for (std::size_t i = 0; i < kAgreementPieces; ++i) {
        // Tested before the subtraction below, which is unsigned and would wrap for a cut that
        // lies before its predecessor. It also refuses empty pieces, so an empty answer from
        // AgreementPiece only means an index past the end.
        if (kCuts[i + 1] <= kCuts[i]) return false;
        if (kCuts[i + 1] - kCuts[i] > kAgreementPieceMax) return false;
    }
    return true;
}
// A longer agreement stops the build here. The 46 body pieces hold at most 46 * 128 = 5888
// characters, and slightly less where a cut was moved.
static_assert(PiecesFit(), "the agreement does not fit 47 pieces of 1 to 128 characters");

// Looks at the joined text, so a stray line break typed inside a paragraph is found as well as a
// wrong kBreak.
constexpr bool LineBreaksArePairs() {
    for (std::size_t i = 0; i < kTextLength; ++i) {
        bool cr = kText[i] == '\r';
        // A CR as the very last character has no partner and counts as alone; the index test also
        // keeps the read inside the array. An LF in first place is treated the same way below.
        bool lfNext = i + 1 < kTextLength && kText[i + 1] == '\n';
        bool lf = kText[i] == '\n';
        bool crBefore = i > 0 && kText[i - 1] == '\r';
        if ((cr && !lfNext) || (lf && !crBefore)) return false;
    }
    return true;
}
static_assert(LineBreaksArePairs(), "the agreement has a lone CR or LF");

}  // namespace

// The view points into the constant text, so it stays valid for the whole run and nobody frees it.
// No NUL follows a piece: callers have to use its length.
std::string_view AgreementPiece(std::size_t index) {
    // kCuts has 48 entries, so index 46 is the last for which index + 1 can still be read.
    if (index >= kAgreementPieces) return {};
    return std::string_view(kText.data() + kCuts[index], kCuts[index + 1] - kCuts[index]);
}

}  // namespace res
