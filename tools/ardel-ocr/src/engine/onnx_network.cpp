// ONNX Runtime behind the Network interface: one environment per process, one session per model.
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <optional>
#include <thread>
#include <utility>

#include "engine/network.h"
#include "engine/onnx_rewrite.h"

namespace ardel::ocr::engine {

int intra_op_thread_count(const char* omp_num_threads) {
    if (omp_num_threads != nullptr) {
        std::string_view text(omp_num_threads);
        int n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && n > 0) return n;
    }
    // Processors this process may run on, which in a container can be fewer than the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

namespace {

// The one ONNX Runtime environment of the process, created on first use and shared by every
// session so that both networks of a run live in the same environment.
std::expected<std::shared_ptr<Ort::Env>, std::string> shared_env() {
    static std::mutex mutex;
    static std::shared_ptr<Ort::Env> env;
    std::lock_guard lock(mutex);
    if (!env) {
        // The packaged runtime carries a telemetry client that, unless switched off before the
        // environment exists, writes a log file to /tmp and an event database and device id below
        // the home folder, and uploads events. Recognition only reads its models and images.
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
        try {
            // Warnings from graph optimisation would land on the sidecar's standard error, which
            // its caller quotes when a run fails; errors still come back as messages.
            env = std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "ardel-ocr");
            // One arena for every network of the process, grown by what each request needs
            // rather than by doubling: detection and recognition take turns, so they share
            // its memory instead of each keeping its own. It holds at most what the largest
            // detection strip or the recognition runs made at once need, whatever the number
            // of images.
            Ort::ArenaCfg arena(0, /*kSameAsRequested*/ 1, -1, -1);
            env->CreateAndRegisterAllocator(
                Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault), arena);
        } catch (const Ort::Exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    }
    return env;
}

// A model file mapped read-only into memory: its bytes come straight from the file cache, with
// neither a copy nor a fresh page for each of them.
class MappedFile {
  public:
    // The file mapped whole, or nothing when it cannot be (an empty or unreadable file; the
    // runtime then reads it itself and reports any failure).
    static std::optional<MappedFile> open(const std::string& path) {
        struct Descriptor {  // closed once mapped: the mapping holds the file
            int fd;
            ~Descriptor() {
                if (fd >= 0) ::close(fd);
            }
        } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        struct stat info {};
        if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
            return std::nullopt;
        // Populated: the whole file is read through once, so its pages are mapped in one go
        // rather than fault by fault.
        void* data = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                            file.fd, 0);
        if (data == MAP_FAILED) return std::nullopt;
        return MappedFile(static_cast<const char*>(data), std::size_t(info.st_size));
    }
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    }

    std::string_view bytes() const { return {data_, size_}; }

  private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    const char* data_;
    std::size_t size_;
};

class OnnxNetwork final : public Network {
  public:
    OnnxNetwork(std::shared_ptr<Ort::Env> env, Ort::Session session)
        : env_(std::move(env)), session_(std::move(session)) {
        Ort::AllocatorWithDefaultOptions allocator;
        input_name_ = session_.GetInputNameAllocated(0, allocator).get();
        output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
        input_shape_ = session_.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    }

    std::vector<std::int64_t> input_shape() const override { return input_shape_; }

    std::expected<Tensor, std::string> run(const Tensor& input) const override {
        Tensor result;
        auto failure = run_with(input, [&](const TensorView& output) -> std::optional<std::string> {
            result.shape.assign(output.shape.begin(), output.shape.end());
            result.data.assign(output.data.begin(), output.data.end());
            return std::nullopt;
        });
        if (failure) return std::unexpected(std::move(*failure));
        return result;
    }

    std::optional<std::string> run_with(const Tensor& input,
                                        const OutputReader& read) const override {
        try {
            auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            // The runtime only reads its inputs; the C API merely lacks a const overload.
            Ort::Value value = Ort::Value::CreateTensor<float>(
                memory, const_cast<float*>(input.data.data()), input.data.size(),
                input.shape.data(), input.shape.size());
            const char* in_names[] = {input_name_.c_str()};
            const char* out_names[] = {output_name_.c_str()};
            // The arena keeps what a run freed for the next one: the runs of one image and of
            // the next need the same sizes, and memory handed back and taken again costs its
            // page faults every time (and, once in the C library's heaps of other threads,
            // serves the runs no more).
            auto outputs = session_.Run(Ort::RunOptions{nullptr}, in_names, &value, 1, out_names, 1);
            auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
            // The data is read as floats below; another element type would be misread, and a
            // narrower one read past its buffer.
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return std::string("the network's output is not a float tensor");
            const std::vector<std::int64_t> shape = info.GetShape();
            const float* data = outputs[0].GetTensorData<float>();
            return read(TensorView{shape, {data, info.GetElementCount()}});
        } catch (const Ort::Exception& e) {
            return std::string(e.what());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

  private:
    std::shared_ptr<Ort::Env> env_;  // outlives the session
    mutable Ort::Session session_;
    std::string input_name_;
    std::string output_name_;
    std::vector<std::int64_t> input_shape_;
};

}  // namespace

std::expected<Model, std::string> load_network(const std::string& path, int threads) {
    // The format follows the extension exactly, letter case included. The extension is what
    // follows the file name's last dot, unless that dot begins the name (".onnx" has none).
    const char* format = nullptr;
    std::string_view name(path);
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
        std::string_view ext = name.substr(dot + 1);
        if (ext == "onnx") format = "ONNX";
        if (ext == "ort") format = "ORT";
    }
    if (format == nullptr) return std::unexpected(std::string("unknown model file type"));

    auto env = shared_env();
    if (!env) return std::unexpected(env.error());
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(
            threads > 0 ? threads : intra_op_thread_count(std::getenv("OMP_NUM_THREADS")));
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // Every image and every batch of lines has a shape of its own: memory patterns, planned
        // per shape, would only pile up. The arena stays: plain allocations cost three times
        // the processor time in page faults.
        options.DisableMemPattern();
        options.AddConfigEntry(kOrtSessionOptionsConfigUseEnvAllocators, "1");
        // Waiting threads sleep instead of spinning: on a machine shared with other work, a
        // spinning pool takes cores from the threads that have work.
        options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
        options.AddConfigEntry(kOrtSessionOptionsConfigLoadModelFormat, format);
        // An ONNX file's activations are rewritten into forms the runtime runs in fewer passes
        // (onnx_rewrite.h). Should the runtime refuse the rewritten model, or the file not be
        // read here, the runtime loads the file as it is and reports any failure itself.
        if (std::string_view(format) == "ONNX") {
            if (auto file = MappedFile::open(path)) {
                auto rewritten = rewrite_activations(file->bytes());
                file.reset();
                if (rewritten) {
                    try {
                        Ort::Session session(**env, rewritten->bytes.data(), rewritten->bytes.size(),
                                             options);
                        return make_model(std::make_unique<OnnxNetwork>(*env, std::move(session)));
                    } catch (const Ort::Exception&) {
                    }
                }
            }
        }
        Ort::Session session(**env, path.c_str(), options);
        return make_model(std::make_unique<OnnxNetwork>(*env, std::move(session)));
    } catch (const Ort::Exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace ardel::ocr::engine
