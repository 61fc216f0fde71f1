#pragma once

#include "console/StatusBoard.h"
#include "ipx/CircuitReport.h"

// A circuit's report shown on the status board, beside the line's caller.
// Here, above both, so that neither the circuit nor the board needs the
// other.
inline CircuitReport circuitBoardReport(StatusBoard& board) {
    CircuitReport report;
    report.sentSequence = [&board](uint8_t line, uint16_t sequence) {
        board.setLineSendSeq(line, sequence);
    };
    report.receivedSequence = [&board](uint8_t line, uint16_t sequence) {
        board.setLineRecvSeq(line, sequence);
    };
    return report;
}
