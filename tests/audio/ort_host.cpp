// Hosts the inference runtime as the client does, for test_runtime_telemetry, under a name that
// does not look like a test's: the runtime leaves out its telemetry in processes whose name does,
// so a test process of its own would show nothing either way.
//
//   kestova-ort-host <detector library> <suppressor model> <order>
//
// Loads the voice detector library from its path and judges a second of faint noise with a new
// instance, and loads the FastEnhancer suppressor from the model file and runs 50 frames through
// it; <order> "detector-first" or "suppressor-first" says which comes first. Prints one line,
// "detector <0|1> suppressor <0|1> runtime <0|1>": whether each ran and whether the runtime is
// mapped into the process. The detector library's own log tells whether it used the model.
#include "audio/neural_suppressor.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>

#include <cstdio>
#include <random>
#include <vector>

namespace {

bool runDetector(const QString &path)
{
    QLibrary library(path);
    if (!library.load())
        return false;
    using Create = int (*)(void **, std::size_t, float);
    using Process = int (*)(void *, const qint16 *, std::size_t, float *, int *);
    using Destroy = int (*)(void **);
    const auto create = reinterpret_cast<Create>(library.resolve("ten_vad_create"));
    const auto process = reinterpret_cast<Process>(library.resolve("ten_vad_process"));
    const auto destroy = reinterpret_cast<Destroy>(library.resolve("ten_vad_destroy"));
    void *handle = nullptr;
    if (!create || !process || !destroy || create(&handle, 256, 0.5f) != 0)
        return false;
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 100.0);
    std::vector<qint16> hop(256);
    bool ok = true;
    for (int i = 0; i < 62 && ok; ++i) {
        for (qint16 &v : hop)
            v = qint16(noise(rng));
        float probability = 0;
        int flag = 0;
        ok = process(handle, hop.data(), hop.size(), &probability, &flag) == 0;
    }
    destroy(&handle);
    return ok;
}

bool runSuppressor(const QString &model)
{
    std::unique_ptr<NeuralSuppressor> suppressor = loadNeuralSuppressor(NoiseMode::FastEnhancer, 480, model);
    if (!suppressor || !suppressor->isReady())
        return false;
    std::vector<qint16> frame(480);
    for (int i = 0; i < 50; ++i) {
        for (std::size_t k = 0; k < frame.size(); ++k)
            frame[k] = qint16((k * 37 + std::size_t(i)) % 2000 - 1000);
        suppressor->process(frame.data(), int(frame.size()));
    }
    return suppressor->isReady();
}

bool runtimeMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libonnxruntime");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kestova-ort-host <detector library> <suppressor model> <order>\n");
        return 2;
    }
    bool detector = false;
    bool suppressor = false;
    if (args.at(3) == QLatin1String("suppressor-first")) {
        suppressor = runSuppressor(args.at(2));
        detector = runDetector(args.at(1));
    } else {
        detector = runDetector(args.at(1));
        suppressor = runSuppressor(args.at(2));
    }
    std::printf("detector %d suppressor %d runtime %d\n", int(detector), int(suppressor), int(runtimeMapped()));
    return 0;
}
