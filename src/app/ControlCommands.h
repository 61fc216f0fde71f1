#pragma once

#include <string>

#include "core/ControlServer.h"

class ConfigReload;
class Gateway;
class Log;
class StatusBoard;

// What each vantctl command does, on the main loop between two ticks. The
// answer is "OK" or "ERR reason" on its first line, then the command's text;
// each command writes one log line saying who asked and what came of it.
class ControlCommands {
  public:
    ControlCommands(Gateway& gateway, StatusBoard& board, ConfigReload& reload, Log& log)
        : gateway(gateway), board(board), reload(reload), log(log) {}

    std::string answer(const std::string& line, const ControlServer::Peer& peer);

  private:
    std::string who(unsigned uid);
    std::string hangup(int line, unsigned uid);
    std::string drain(bool on, unsigned uid);
    std::string reloadNow(unsigned uid);
    std::string status(unsigned uid);

    Gateway& gateway;
    StatusBoard& board;
    ConfigReload& reload;
    Log& log;
};
