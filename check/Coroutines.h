#pragma once
// The names the checker's and the judge's coroutines on Asio are written with; for their own
// translation units, which see Asio.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace quarrix {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
template <typename T> using Task = asio::awaitable<T>;
inline constexpr auto use = asio::use_awaitable;

} // namespace quarrix
