/*
 * Builds the server's three common replies. json and message write the body as compact JSON. empty
 * keeps the defaults: no body and the JSON content type.
 */
#include "server/contract/Reply.h"

namespace contract {

Reply Reply::json(int status, const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    // An empty indentation writes the value on one line, e.g. {"msg":"x"}.
    writer["indentation"] = "";
    Reply reply;
    reply.status = status;
    reply.body = Json::writeString(writer, value);
    return reply;
}

Reply Reply::message(int status, const std::string& message) {
    Json::Value value;
    value["msg"] = message;
    return json(status, value);
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

}  // namespace contract
