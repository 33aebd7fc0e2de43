#include "Runtime/dvQtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <stdexcept>

TdvQtMainThread::TdvQtMainThread() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        throw std::logic_error("the Qt main-thread dispatcher needs the application object on this thread");
    FReceiver = new QObject;
    QObject::connect(application, &QCoreApplication::aboutToQuit, FReceiver, [this] { End(); });
}

TdvQtMainThread::~TdvQtMainThread() {
    // Ended first, so that no thread queues a call to the receiver while it goes; its calls still
    // queued go with it.
    End();
    delete FReceiver;
}

void TdvQtMainThread::OnJobQueued() {
    if (FWakePending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        FReceiver,
        [this] {
            // Cleared before looking at the queue: a job queued from now on sends its own call.
            FWakePending.store(false);
            RunQueued();
        },
        Qt::QueuedConnection);
}

size_t TdvQtMainThread::ProcessMessages() {
    if (!IsMainThread())
        return 0;
    const size_t ran = RunQueued();
    QCoreApplication::processEvents();
    return ran;
}
