#pragma once
// Texts that come from outside (the downloaded language file, servers,
// peers) may carry the positional placeholders "%1%", "%2%", ... Those are
// filled by plain replacement: such a text is data, never handed to a
// formatting engine, so "50%" stays "50%" and no pattern can ask for memory
// or make the engine throw.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qev {

// `pattern` with every "%N%" (N from 1 to the number of values) replaced by
// the N-th value; everything else, other "%" sequences included, is kept.
// Values are not searched for placeholders in turn.
std::wstring FillPlaceholders(std::wstring_view pattern, std::initializer_list<std::wstring_view> values);

}  // namespace qev
