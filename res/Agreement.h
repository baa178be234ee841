// The licence agreement that page 102 shows, kept as the 47 string-table pieces
// 118 to 164 that the page joins with nothing between them.
#pragma once

#include <cstddef>
#include <string_view>

namespace res {

constexpr std::size_t kAgreementPieces = 47;
constexpr std::size_t kAgreementPieceMax = 128;

// Piece index 0 .. kAgreementPieces - 1 (string id 118 + index); empty past the end.
std::string_view AgreementPiece(std::size_t index);

}  // namespace res
