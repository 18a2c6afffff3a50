#include "cli/Message.h"

namespace quarrix {

void tell(std::FILE* err, std::string_view text)
{
    std::fprintf(err, "quarrix-harvest: %.*s\n", static_cast<int>(text.size()), text.data());
}

void tell(std::FILE* err, std::string_view where, std::string_view reason)
{
    std::fprintf(err, "quarrix-harvest: %.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
                 static_cast<int>(reason.size()), reason.data());
}

} // namespace quarrix
