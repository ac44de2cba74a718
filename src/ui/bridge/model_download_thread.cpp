/*
 * Runs one model download job on a thread of its own and turns the job's callbacks into Qt
 * signals.
 */
#include "ui/bridge/model_download_thread.h"

#include "stt/model_download_job.h"

namespace tellwise {

ModelDownloadThread::ModelDownloadThread(QString model_name, QObject* parent)
    : QThread(parent), model_name_(std::move(model_name)) {}

void ModelDownloadThread::run() {
    // The job lives on this thread's stack, and the callbacks are set before job.run() so that no
    // early report is missed.
    ModelDownloadJob job(model_name_.toStdString());
    job.set_progress_callback(
        [this](int percent, const std::string& message) { emit progress(percent, QString::fromStdString(message)); });
    job.set_finished_callback(
        [this](bool success, const std::string& message) { emit finished(success, QString::fromStdString(message)); });
    job.set_bytes_callback([this](std::uint64_t done, std::uint64_t total) {
        emit download_bytes(static_cast<qint64>(done), static_cast<qint64>(total));
    });
    job.run();
}

}  // namespace tellwise
