#pragma once
// The device gateway's JSON exchanges of the resource sync: signed, content type
// "application/json", never waiting for the network.

#include <map>
#include <string>

#include "commonUtils/httputil/requesthandler.h"

namespace dsmClient {

enum class Method { Get, Post, Put, Patch };

httputil::Response SendSigned(Method method, const std::string& url, std::string body = {},
                              std::map<std::string, std::string> headers = {});

}  // namespace dsmClient
