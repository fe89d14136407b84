#pragma once

#include <memory>
#include <string>

#include <QMetaType>

class Dispatcher;

// One command on its way from the server thread to the GUI thread. The dispatcher is held
// weakly: a command whose connection has closed meanwhile is dropped instead of run.
class SingleData {
public:
    SingleData() = default;
    SingleData(std::weak_ptr<Dispatcher> nat, std::string json);

    std::weak_ptr<Dispatcher> m_nat;
    std::string m_json;
};

Q_DECLARE_METATYPE(SingleData)
