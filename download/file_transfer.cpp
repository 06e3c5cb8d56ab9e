#include "download/file_transfer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "download/curl_easy.h"
#include "platform/os/files.h"
#include "platform/os/threads.h"

struct TransferRecord {
  TransferRecord(const Text& address, const Text& fileName) : address(address), fileName(fileName) {}

  // Written only by the transfer; read whole, without a lock, by its starter.
  std::atomic<int32_t> status{TRANSFER_RUNNING};
  std::atomic<int64_t> received{0};
  const Text address;
  const Text fileName;
};

namespace {

// libcurl's default receive buffer is 16 KiB; a larger one needs far fewer
// receive calls for the same bytes. It does not change the size of the pieces
// handed to StoreBodyBytes (at most 16 KiB each).
constexpr long TRANSFER_RECEIVE_BUFFER = 512 * 1024;
// Pieces gather here and reach the file in one write per round of receives:
// on a fast link one write instead of dozens. Larger buffers measured slower
// (the bytes no longer stay in the processor's cache between the receive and
// the write).
constexpr std::size_t TRANSFER_WRITE_BUFFER = 1024 * 1024;
constexpr long TRANSFER_MAX_REDIRECTS = 30;

// The body's way into the file, used by the transfer thread alone. Pieces
// wait in the buffer only until libcurl has no more data at hand (its progress
// call after each round of receives) or the buffer is full, so a stalled
// server never keeps received bytes out of the file. The shared count grows
// only by what a write put into the file.
class BodySink {
 public:
  BodySink(TransferRecord& record, HeldFile& file)
      : record_(record), file_(file), buffer_(std::make_unique_for_overwrite<char[]>(TRANSFER_WRITE_BUFFER)) {}

  // Takes a piece; false when the file refused bytes (a full disk).
  bool Take(const char* data, std::size_t size) {
    if (used_ + size > TRANSFER_WRITE_BUFFER && !Flush()) return false;
    if (size > TRANSFER_WRITE_BUFFER) return Record(file_.WriteAll(data, size)) == size;
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return true;
  }

  // Writes what waits; false when not all of it reached the file.
  bool Flush() {
    if (used_ == 0) return true;
    const std::size_t pending = std::exchange(used_, 0);
    return Record(file_.WriteAll(buffer_.get(), pending)) == pending;
  }

 private:
  std::size_t Record(std::size_t written) {
    // The thread's own running sum; the record sees one plain store per write.
    inFile_ += static_cast<int64_t>(written);
    record_.received.store(inFile_, std::memory_order_release);
    return written;
  }

  TransferRecord& record_;
  HeldFile& file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int64_t inFile_ = 0;
};

// libcurl's write callback. Taking fewer bytes than offered (a full disk)
// ends the transfer with a write error.
size_t StoreBodyBytes(char* data, size_t size, size_t count, void* userdata) {
  const size_t n = size * count;
  return static_cast<BodySink*>(userdata)->Take(data, n) ? n : 0;
}

// libcurl's progress call, made after each round of receives (and now and
// then while the server is silent). A failed write aborts the transfer.
int FlushReceivedBytes(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<BodySink*>(userdata)->Flush() ? 0 : 1;
}

// Fetches into the held file `part`, which it opens; true when the whole body
// arrived with a status below 400 and is safely in the file. The file stays
// held past the end of the writing, until the caller has renamed it; a failed
// fetch removes the file while it is still held.
bool FetchInto(TransferRecord& record, const std::string& partName, std::unique_ptr<HeldFile>& part) {
  CurlEasy handle = MakeCurlEasy();
  if (!handle) return false;
  part = OpenExclusiveEmptied(partName);
  if (!part) return false;

  BodySink sink(record, *part);
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, TRANSFER_MAX_REDIRECTS);
  curl_easy_setopt(h, CURLOPT_URL, record.address.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, StoreBodyBytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, TRANSFER_RECEIVE_BUFFER);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, FlushReceivedBytes);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // An error page must never be saved as the file: stop before its body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

  bool ok = curl_easy_perform(h) == CURLE_OK;
  ok = sink.Flush() && ok;
  long status = 0;
  // FAILONERROR lets some authentication answers through; the final status decides.
  ok = ok && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status < 400;
  ok = part->FinishWriting() && ok;
  if (!ok) part->Remove();
  return ok;
}

void RunTransfer(TransferRecord& record) {
  const std::string partName = record.fileName.str() + ".part";
  std::unique_ptr<HeldFile> part;
  bool ok = FetchInto(record, partName, part);
  // Only a complete file replaces what the user had under that name. The
  // rename goes through the held file: no other writer can step in between.
  if (ok && !part->RenameTo(record.fileName.str())) {
    part->Remove();
    ok = false;
  }
  // Released before the outcome is told: on some systems a removed file's
  // name only goes with its last handle.
  part.reset();
  record.status = ok ? TRANSFER_SUCCEEDED : TRANSFER_FAILED;
}

}  // namespace

TransferHandle StartTransfer(const Text& address, const Text& fileName, int32_t flags) {
  auto record = std::make_shared<TransferRecord>(address, fileName);
  if ((flags & TRANSFER_IN_BACKGROUND) == 0) {
    RunTransfer(*record);
    return record;
  }
  // Nobody joins the thread: it holds its own share of the record and ends
  // on its own; the starter polls TransferProgress.
  if (StartThread([record] { RunTransfer(*record); }) == 0) return nullptr;
  return record;
}

int64_t TransferProgress(const TransferHandle& transfer) {
  if (!transfer) return TRANSFER_FAILED;
  const int32_t status = transfer->status.load();
  return status == TRANSFER_RUNNING ? transfer->received.load() : status;
}
