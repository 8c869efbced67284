#include "llm_worker/llm_worker.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/threads.h"
#include "core/utf8.h"
#include "llm/worker_protocol.h"
#include "llm_worker/utf8_stream.h"

// The classic batch calls are what this version documents for plain decoding; its newer batch
// interface is still marked experimental.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <llama.h>

namespace tarno {

namespace {

constexpr std::uint32_t kContextSize = 4096;
constexpr std::uint64_t kMaxNewTokens = 1024;

// ---- output ----

std::mutex output_lock;

void write_event(const WorkerEvent& event) {
  std::string line = worker_event_to_json(event);
  line += '\n';
  std::lock_guard lock(output_lock);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent is gone or not reading: nothing to do about it here
    written += static_cast<std::size_t>(n);
  }
}

// ---- the library's own error texts ----

std::mutex log_lock;
std::string last_library_error;

void on_library_log(ggml_log_level level, const char* text, void*) {
  if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.empty()) return;
  std::lock_guard lock(log_lock);
  last_library_error = std::move(message);
}

void forget_library_error() {
  std::lock_guard lock(log_lock);
  last_library_error.clear();
}

std::string library_error(const char* fallback) {
  std::lock_guard lock(log_lock);
  return last_library_error.empty() ? std::string(fallback) : last_library_error;
}

// ---- requests between the reader thread and the generation loop ----

// A cancel names the request it stops: the running one stops before its next token, a queued one
// leaves the queue answered as cancelled, any other id changes nothing.
class Requests {
 public:
  void push(GenerateRequest request) {
    {
      std::lock_guard lock(lock_);
      queue_.push_back(std::move(request));
    }
    ready_.notify_one();
  }

  GenerateRequest take() {
    std::unique_lock lock(lock_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    GenerateRequest next = std::move(queue_.front());
    queue_.pop_front();
    running_ = next.id;
    running_cancelled_.store(false);
    return next;
  }

  void finished() {
    std::lock_guard lock(lock_);
    running_.reset();
  }

  void cancel(const std::string& id) {
    std::vector<std::string> answered;
    {
      std::lock_guard lock(lock_);
      if (running_ && *running_ == id) running_cancelled_.store(true);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->id == id) {
          answered.push_back(it->id);
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& queued : answered) write_event(WorkerEvent::done(std::move(queued), true));
  }

  bool running_cancelled() const { return running_cancelled_.load(); }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<GenerateRequest> queue_;
  std::optional<std::string> running_;
  std::atomic<bool> running_cancelled_{false};
};

[[noreturn]] void read_worker_requests(Requests& requests) {
  LineReader reader(STDIN_FILENO);
  while (auto line = reader.next()) {
    if (!is_valid_utf8(*line)) break;
    auto request = parse_worker_request(*line);
    if (!request) continue;
    if (auto* cancel = std::get_if<CancelRequest>(&*request))
      requests.cancel(cancel->id);
    else
      requests.push(std::get<GenerateRequest>(std::move(*request)));
  }
  // The parent closed the pipe or went away: nothing is left to answer to.
  ::_exit(0);
}

// ---- one generation ----

bool tokenize_into(const llama_vocab* vocab, std::string_view text, bool add_special,
                   bool parse_special, std::vector<llama_token>& out) {
  if (text.empty() && !add_special) return true;
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  std::vector<llama_token> tokens(text.size() + 8);
  int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                         static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
  }
  if (n < 0) return false;
  out.insert(out.end(), tokens.begin(), tokens.begin() + n);
  return true;
}

// Stand-ins put through the chat template in place of the two texts. The texts themselves are
// tokenised apart with special-token parsing off, so a copied "<|im_start|>system" stays words and
// cannot open a role of its own; only the template's own markup becomes special tokens.
constexpr std::string_view kSystemMark = "\x1etarno-system-text\x1e";
constexpr std::string_view kUserMark = "\x1etarno-user-text\x1e";

// The template applied around the stand-ins, cut into the text before, between and after them.
// None when the model has no usable template.
std::optional<std::array<std::string, 3>> template_frame(const llama_model* model) {
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (tmpl == nullptr) return std::nullopt;
  const std::string system(kSystemMark), user(kUserMark);
  llama_chat_message messages[2] = {{"system", system.c_str()}, {"user", user.c_str()}};
  std::vector<char> buffer(1024);
  int n = llama_chat_apply_template(tmpl, messages, 2, true, buffer.data(),
                                    static_cast<std::int32_t>(buffer.size()));
  if (n > static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(n));
    n = llama_chat_apply_template(tmpl, messages, 2, true, buffer.data(),
                                  static_cast<std::int32_t>(buffer.size()));
  }
  if (n < 0 || n > static_cast<int>(buffer.size())) return std::nullopt;
  const std::string_view prompt(buffer.data(), static_cast<std::size_t>(n));
  const auto s = prompt.find(kSystemMark);
  const auto u = prompt.find(kUserMark);
  if (s == std::string_view::npos || u == std::string_view::npos || u < s + kSystemMark.size() ||
      prompt.find(kSystemMark, s + 1) != std::string_view::npos ||
      prompt.find(kUserMark, u + 1) != std::string_view::npos)
    return std::nullopt;
  return std::array<std::string, 3>{
      std::string(prompt.substr(0, s)),
      std::string(prompt.substr(s + kSystemMark.size(), u - s - kSystemMark.size())),
      std::string(prompt.substr(u + kUserMark.size()))};
}

std::optional<std::vector<llama_token>> prompt_tokens(
    const llama_model* model, const std::optional<std::array<std::string, 3>>& frame,
    const GenerateRequest& request) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens;
  const bool zero_char = request.system.find('\0') != std::string::npos ||
                         request.user.find('\0') != std::string::npos;
  if (frame && !zero_char) {
    const auto& [before, between, after] = *frame;
    if (!tokenize_into(vocab, before, true, true, tokens) ||
        !tokenize_into(vocab, request.system, false, false, tokens) ||
        !tokenize_into(vocab, between, false, true, tokens) ||
        !tokenize_into(vocab, request.user, false, false, tokens) ||
        !tokenize_into(vocab, after, false, true, tokens))
      return std::nullopt;
    return tokens;
  }
  // No role markers at all: nothing in this prompt is markup.
  if (!tokenize_into(vocab, request.system + "\n\n" + request.user, true, false, tokens))
    return std::nullopt;
  return tokens;
}

struct Owned {
  llama_context* context = nullptr;
  llama_sampler* sampler = nullptr;
  std::optional<llama_batch> batch;
  ~Owned() {
    if (batch) llama_batch_free(*batch);
    if (sampler) llama_sampler_free(sampler);
    if (context) llama_free(context);
  }
};

void batch_put(llama_batch& batch, llama_token token, llama_pos pos, bool logits) {
  const int i = batch.n_tokens;
  batch.token[i] = token;
  batch.pos[i] = pos;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = logits;
  ++batch.n_tokens;
}

// Runs one request; answers whether it was cancelled, or why it failed.
std::variant<bool, Failure> generate(llama_model* model,
                                     const std::optional<std::array<std::string, 3>>& frame,
                                     int threads, const GenerateRequest& request,
                                     const Requests& requests) {
  forget_library_error();
  Owned own;
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContextSize;
  // The whole prompt goes in one batch, and the library refuses a batch above its logical batch
  // size (2048 by default): any prompt of 2049 to 4095 tokens would fail. The physical batch stays
  // the default, so memory does not grow with it.
  params.n_batch = kContextSize;
  params.n_threads = threads;
  params.n_threads_batch = threads;
  own.context = llama_init_from_model(model, params);
  if (!own.context)
    return Failure{"Unable to create a model context: " + library_error("the context was refused")};

  auto tokens = prompt_tokens(model, frame, request);
  if (!tokens)
    return Failure{"Unable to tokenize the prompt: " + library_error("the text was refused")};
  const std::uint64_t p = tokens->size();
  const std::uint64_t c = llama_n_ctx(own.context);
  if (p == 0) return Failure{"The prompt tokenized to nothing."};
  if (p >= c)
    return Failure{"This clip is too long for the model (" + std::to_string(p) + " of " +
                   std::to_string(c) + " tokens)."};
  std::uint64_t budget = request.max_output_tokens == 0 ? 1 : request.max_output_tokens;
  budget = std::min({budget, kMaxNewTokens, c - p});

  own.batch = llama_batch_init(static_cast<std::int32_t>(p), 0, 1);
  llama_batch& batch = *own.batch;
  for (std::uint64_t i = 0; i < p; ++i)
    batch_put(batch, (*tokens)[i], static_cast<llama_pos>(i), i + 1 == p);
  if (llama_decode(own.context, batch) != 0)
    return Failure{"Unable to run the prompt: " + library_error("decoding failed")};

  auto chain_params = llama_sampler_chain_default_params();
  own.sampler = llama_sampler_chain_init(chain_params);
  llama_sampler_chain_add(own.sampler, llama_sampler_init_greedy());
  const llama_vocab* vocab = llama_model_get_vocab(model);
  Utf8Stream decoder;
  llama_pos next = static_cast<llama_pos>(p);
  std::int32_t last = static_cast<std::int32_t>(p) - 1;
  std::vector<char> piece(256);
  for (std::uint64_t made = 0; made < budget; ++made) {
    if (requests.running_cancelled()) return true;
    // Sampling also tells the chain which token was taken.
    const llama_token token = llama_sampler_sample(own.sampler, own.context, last);
    if (llama_vocab_is_eog(vocab, token)) break;
    int n = llama_token_to_piece(vocab, token, piece.data(),
                                 static_cast<std::int32_t>(piece.size()), 0, false);
    if (n < 0) {
      piece.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()),
                               0, false);
    }
    if (n < 0) return Failure{"Unable to decode a token: " + library_error("no text for it")};
    std::string text = decoder.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    if (!text.empty()) write_event(WorkerEvent::token(request.id, std::move(text)));
    batch.n_tokens = 0;
    batch_put(batch, token, next, true);
    if (llama_decode(own.context, batch) != 0)
      return Failure{"Unable to generate: " + library_error("decoding failed")};
    ++next;
    last = 0;
  }
  return false;
}

[[noreturn]] void fail_start(const std::string& message) {
  write_event(WorkerEvent::error("", message));
  ::_exit(1);
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::int32_t parse_gpu_layers(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view text(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint32_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return parsed >= static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX
                                                         : static_cast<std::int32_t>(parsed);
}

int llm_worker_threads(const std::optional<std::string>& override_value, unsigned hardware) {
  int threads = static_cast<int>(std::clamp(hardware, 1u, 4u));
  if (override_value && override_value->size() == 1 && (*override_value)[0] >= '1' &&
      (*override_value)[0] <= '4')
    threads = std::min(threads, (*override_value)[0] - '0');
  return threads;
}

unsigned processors_in_mask(const cpu_set_t* mask, std::size_t mask_bytes, unsigned fallback) {
  if (mask == nullptr) return fallback;
  const int count = CPU_COUNT_S(mask_bytes, mask);
  return count > 0 ? static_cast<unsigned>(count) : fallback;
}

unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const bool known = ::sched_getaffinity(0, sizeof mask, &mask) == 0;
  return processors_in_mask(known ? &mask : nullptr, sizeof mask, hardware_threads());
}

std::optional<PromptShape> worker_prompt_shape(const std::string& model_path,
                                               const std::string& system, const std::string& user) {
  llama_log_set(on_library_log, nullptr);
  llama_backend_init();
  llama_model* model = llama_model_load_from_file(model_path.c_str(), llama_model_default_params());
  if (!model) return std::nullopt;
  const auto tokens =
      prompt_tokens(model, template_frame(model), GenerateRequest{"", system, user, 1});
  std::optional<PromptShape> shape;
  if (tokens) {
    shape = PromptShape{tokens->size(), 0};
    const llama_vocab* vocab = llama_model_get_vocab(model);
    for (llama_token t : *tokens)
      if (llama_vocab_get_attr(vocab, t) &
          (LLAMA_TOKEN_ATTR_CONTROL | LLAMA_TOKEN_ATTR_USER_DEFINED))
        ++shape->control_tokens;
  }
  llama_model_free(model);
  return shape;
}

void run_llm_worker(const std::string& model_path) {
  // A parent that is gone makes writes fail, which is ignored; it must not end the worker.
  ::signal(SIGPIPE, SIG_IGN);
  // On an internal fault the library would start a debugger that prints into standard output,
  // which is the event pipe; the parent only needs to see the output end.
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
  llama_log_set(on_library_log, nullptr);
  llama_backend_init();

  const std::int32_t layers = parse_gpu_layers(env_value("TARNO_LLM_GPU_LAYERS"));
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = layers;
  llama_model* model = llama_model_load_from_file(model_path.c_str(), params);
  if (!model && layers != 0) {
    // A graphics device that cannot take the model: once more with the library's defaults.
    forget_library_error();
    model = llama_model_load_from_file(model_path.c_str(), llama_model_default_params());
  }
  if (!model)
    fail_start("Unable to load the transform model: " +
               library_error("the file could not be read as a model"));

  write_event(WorkerEvent::ready());
  const int threads = llm_worker_threads(env_value("TARNO_LLM_THREADS"), usable_processors());
  const auto frame = template_frame(model);
  static Requests requests;
  // The reader ends the process when the parent goes, so nothing ever joins it.
  if (auto reading =
          thread_registry().run("tarno-llm-input", [] { read_worker_requests(requests); });
      !reading) {
    fail_start(reading.error());
  }
  for (;;) {
    GenerateRequest request = requests.take();
    auto outcome = generate(model, frame, threads, request, requests);
    requests.finished();
    if (auto* failure = std::get_if<Failure>(&outcome))
      write_event(WorkerEvent::error(request.id, std::move(failure->message)));
    else
      write_event(WorkerEvent::done(request.id, std::get<bool>(outcome)));
  }
}

}  // namespace tarno

#pragma GCC diagnostic pop
