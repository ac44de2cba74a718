#pragma once
// The UI's handle on ModelDownloadJob: a QThread whose signals reach the
// receivers' threads queued. The owner keeps the object alive until
// `finished(bool, QString)` has arrived (emitted exactly once per run).
//
//   auto* thread = new tellwise::ModelDownloadThread("small", this);
//   connect(thread, &tellwise::ModelDownloadThread::progress, this, &Window::on_download_progress);
//   connect(thread, &tellwise::ModelDownloadThread::finished, this, &Window::on_download_finished);
//   thread->start();
//
// `finished` here carries the result and hides QThread's own argument-less
// finished(); connect to &QThread::finished explicitly to get that one.
#include <QString>
#include <QThread>

namespace tellwise {

class ModelDownloadThread : public QThread {
    Q_OBJECT

public:
    explicit ModelDownloadThread(QString model_name, QObject* parent = nullptr);
    const QString& model_name() const { return model_name_; }

signals:
    void progress(int percent, const QString& message);
    void finished(bool success, const QString& message);
    // Bytes fetched so far and the model's total, while it downloads.
    void download_bytes(qint64 done, qint64 total);

protected:
    void run() override;

private:
    QString model_name_;
};

}  // namespace tellwise
