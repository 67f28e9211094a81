/*
 * Simulates one request with separate timers for progress and completion, so a synchronisation can
 * show progress without ever becoming due. An attachment uses a NotifierStream in place of the
 * completion timer, and needs its path set before run. Becoming due ends nothing here: the
 * receiver of due() has to call end.
 */
#include "runningrequest.h"

#include "notifierstream.h"
#include "syncboard.h"

namespace {
// Progress is published on the reader's scale of 1000. It stops short of the total: a reader
// takes a count equal to its total for no information.
constexpr int ProgressStep = 250;
constexpr int ProgressLimit = 1000;
// 1000 / 250 = 4 ticks, of which the last publishes nothing.
constexpr int ProgressIntervals = ProgressLimit / ProgressStep;
}

RunningRequest::RunningRequest(int id, Kind kind, qulonglong account, int completionCode, SyncBoard &board,
                               QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_completionTimer(this)
    , m_progressTimer(this)
    , m_id(id)
    , m_kind(kind)
    , m_account(account)
    , m_completionCode(completionCode)
{
    m_completionTimer.setSingleShot(true);
    connect(&m_completionTimer, &QTimer::timeout, this, [this]() { emit due(this); });
    connect(&m_progressTimer, &QTimer::timeout, this, &RunningRequest::advanceProgress);
}

void RunningRequest::begin(int durationMs)
{
    if (m_kind != Synchronisation || m_begun)
        return;
    m_begun = true;
    // The board is updated before the signal, so a listener that reacts by reading the state finds
    // the account synchronising.
    m_board.begin(m_account);
    emit syncStarted(m_account);
    m_progressTimer.start(durationMs / ProgressIntervals);
}

void RunningRequest::run(int durationMs)
{
    if (m_ended)
        return;
    if (m_kind == Attachment) {
        m_stream = new NotifierStream(m_notifierPath, durationMs, this);
        connect(m_stream, &NotifierStream::finished, this, [this]() { emit due(this); });
        m_stream->start();
        return;
    }
    m_completionTimer.start(durationMs);
}

void RunningRequest::end(bool announce)
{
    if (m_ended)
        return;
    // Set first, so a nested or later call returns early and the board's count is lowered only
    // once.
    m_ended = true;
    m_completionTimer.stop();
    m_progressTimer.stop();
    if (m_stream)
        m_stream->stop();
    // Without a begin the board was never raised for this request, so it must not be lowered.
    if (!m_begun)
        return;
    m_board.end(m_account);
    if (announce)
        emit syncCompleted(m_account);
}

void RunningRequest::advanceProgress()
{
    m_progress += ProgressStep;
    if (m_progress >= ProgressLimit) {
        m_progressTimer.stop();
        return;
    }
    m_board.progress(m_account, m_progress);
}
