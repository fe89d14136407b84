#pragma once

#include <memory>
#include <string>

#include <QMetaType>

class Dispatcher;

// One command on its way from the server thread to the GUI thread. It holds its dispatcher until
// the command has run: a command whose connection closed meanwhile still reaches it, and the
// dispatcher decides whether it runs (a stop does; anything else is dropped).
class SingleData {
public:
    SingleData() = default;
    SingleData(std::shared_ptr<Dispatcher> nat, std::string json);

    std::shared_ptr<Dispatcher> m_nat;
    std::string m_json;
};

Q_DECLARE_METATYPE(SingleData)
