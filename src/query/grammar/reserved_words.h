// The grammar's reserved words, for writers of names.
#pragma once

#include <string_view>

namespace kestravel {

// True when `text` is one of the grammar's reserved words (its rule
// reserved_word, in any letter case): a variable of that name is written
// between backticks. Matches the grammar's own rule, so the list lives
// there only.
bool is_reserved_word(std::string_view text);

}  // namespace kestravel
