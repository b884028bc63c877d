#include "audio/ort_setup.h"

#include <onnxruntime_cxx_api.h>

#include <QCoreApplication>
#include <QDir>
#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <string>

namespace {
// The runtime's API level this code is written against.
constexpr uint32_t kOrtApiVersion = 27;

// The runtime is opened here, at the first session, rather than linked: a process that never
// denoises never maps it. Tried by its soname first (already open, or on the search path), then
// where the build found it.
// The variable is set once more while the process starts, before any thread of its own: setting
// an environment variable while other threads read the environment (the audio threads' system-bus
// lookup, for one) can crash them. Later, openRuntime only finds it set.
[[maybe_unused]] const bool runtimeTelemetryOffAtStart = [] {
    if (!qEnvironmentVariableIsSet("ORT_DISABLE_TELEMETRY"))
        qputenv("ORT_DISABLE_TELEMETRY", "1");
    return true;
}();

const OrtApi *openRuntime(QString *error)
{
    // Its telemetry (a device identifier and an event queue under the user's cache folder, and
    // their upload) starts with its first environment unless this variable is set by then;
    // DisableTelemetryEvents comes too late for that. A value the host chose is kept.
    if (!qEnvironmentVariableIsSet("ORT_DISABLE_TELEMETRY"))
        qputenv("ORT_DISABLE_TELEMETRY", "1");
    QString failure;
    for (const QByteArray &path : QByteArray(KESTOVA_ORT_RUNTIME_PATHS).split(':')) {
        if (path.isEmpty())
            continue;
        // Kept open for the life of the process.
        void *runtime = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!runtime) {
            failure = QString::fromLocal8Bit(dlerror());
            continue;
        }
        using GetApiBase = const OrtApiBase *(*)();
        const auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(runtime, "OrtGetApiBase"));
        const OrtApiBase *base = getApiBase ? getApiBase() : nullptr;
        if (const OrtApi *api = base ? base->GetApi(kOrtApiVersion) : nullptr)
            return api;
        failure = QStringLiteral("onnxruntime does not offer API version %1").arg(kOrtApiVersion);
    }
    *error = QStringLiteral("onnxruntime not loadable: ") + failure;
    return nullptr;
}

bool initApi(QString *error)
{
    static std::once_flag once;
    static const OrtApi *api = nullptr;
    static QString failure;
    std::call_once(once, [] {
        api = openRuntime(&failure);
        if (api)
            Ort::InitApi(api);
    });
    if (!api && error)
        *error = failure;
    return api != nullptr;
}
} // namespace

QString modelsDir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("models"));
}

Ort::Env &sharedOrtEnv()
{
    static Ort::Env *env = [] {
        // Reached only after createOrtSession found the runtime.
        const bool opened = initApi(nullptr);
        Q_ASSERT(opened);
        Q_UNUSED(opened)
        auto *e = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "kestova-audio");
        e->DisableTelemetryEvents();
        return e;
    }();
    return *env;
}

std::unique_ptr<Ort::Session> createOrtSession(const QString &modelPath, QString *error)
{
    if (!initApi(error))
        return nullptr;
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        Ort::Env &env = sharedOrtEnv();
        const std::string path = QFile::encodeName(modelPath).toStdString();
        return std::make_unique<Ort::Session>(env, path.c_str(), options);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

bool hasPassThroughMark(Ort::Session &session)
{
    try {
        Ort::AllocatorWithDefaultOptions allocator;
        Ort::ModelMetadata metadata = session.GetModelMetadata();
        Ort::AllocatedStringPtr value = metadata.LookupCustomMetadataMapAllocated(kPassThroughMarkKey, allocator);
        return value && std::string(value.get()) == "1";
    } catch (const std::exception &) {
        return false;
    }
}
