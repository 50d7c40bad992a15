// The hold-back of page tails as the page callbacks drive it: a page's head
// goes straight out, its tail waits in the page buffer until the next page
// starts (a marker then goes before it) or the job ends (no marker).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "filter/driver/callbacks.h"
#include "filter/output/commands.h"
#include "filter/output/writer.h"
#include "tests/device/job_fixture.h"
#include "tests/output/capture.h"

using qvtest::B;
using qvtest::ByteString;
using qvtest::Cat;
using qvtest::Hex;
using qvtest::Job;
using qvtest::OutputCapture;
using qvtest::Settings;
using qvtest::Zeros;

namespace {

const ByteString kReset = B({0x1B, 0x40});

struct HoldBackJob : Job {
  HoldBackJob() {
    Settings s;
    s.pszResolution = "150x150dpi";
    Setup(s);
    SetPageBuffering(pCtx);
    AllocPageBuffer(pCtx);
  }
};

// What the page callback writes for a page of this job (its page header):
// the first page of a second job, so that nothing is held yet.
ByteString PageHeader() {
  HoldBackJob j;
  OutputCapture out;
  MInitPage_INK(&j.job, &j.page);
  return out.Bytes();
}

// A page as the page loop makes it: the page callbacks around a head that
// goes straight out and a tail that is collected (band output sets the
// collecting bit once the paper passes the start position).
void Page(Job* pJob, const ByteString& head, const ByteString& tail) {
  PrintContext* pCtx = pJob->pCtx;
  ASSERT_EQ(MInitPage_INK(&pJob->job, &pJob->page), 0);
  WriteOutput(pCtx, head.data(), head.size());
  pCtx->nPageBufFlags |= kPageBufCollecting;
  WriteOutput(pCtx, tail.data(), tail.size());
  ASSERT_EQ(MEndPage_INK(&pJob->page), 0);
}

}  // namespace

TEST(HoldBack, MarkerOnceBetweenHeldPagesAndNeverAfterTheLast) {
  const ByteString h1 = B({0x01, 0x01}), t1 = B({0x11}), h2 = B({0x02}), t2 = B({0x22, 0x22});
  const ByteString h3 = B({0x03}), t3 = B({0x33});
  const ByteString kPageEnd = B({0x0C, 0x00});
  const ByteString hdr = PageHeader();
  ASSERT_FALSE(hdr.empty());
  {
    HoldBackJob j;
    ASSERT_EQ(j.pCtx->nPageBufFlags, 5);
    OutputCapture out;
    Page(&j, h1, t1);
    Page(&j, h2, t2);
    Page(&j, h3, t3);
    EXPECT_EQ(Hex(out.Bytes()),
              Hex(Cat({hdr, h1, B({'t'}), t1, kPageEnd, hdr, h2, B({'t'}), t2, kPageEnd, hdr, h3})));
    EndJob(j.pCtx);
    EXPECT_EQ(Hex(out.Bytes()), Hex(Cat({hdr, h1, B({'t'}), t1, kPageEnd, hdr, h2, B({'t'}), t2, kPageEnd, hdr, h3,
                                         t3, kPageEnd, kReset, Zeros(4096)})));
    EXPECT_EQ(j.pCtx->nPageBufFlags, 0);
  }
  {
    HoldBackJob j;
    OutputCapture out;
    Page(&j, h1, t1);
    EndJob(j.pCtx);
    EXPECT_TRUE(out.Bytes() == Cat({hdr, h1, t1, kPageEnd, kReset, Zeros(4096)}));
  }
}

TEST(HoldBack, PageBufferGrowsSoATailLargerThanItStaysInOrder) {
  const ByteString hdr = PageHeader();
  HoldBackJob j;
  ASSERT_NE(j.pCtx->pPageBuffer, nullptr);
  ByteString tail(static_cast<size_t>(kPageBufferBytes) + 5000);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i % 251);
  OutputCapture out;
  Page(&j, B({0x01}), tail);
  EXPECT_TRUE(out.Bytes() == Cat({hdr, B({0x01})}));  // the whole tail is still held
  EXPECT_GE(j.pCtx->nPageBufCapacity, tail.size() + 2);
  Page(&j, B({0x02}), B({0x22}));
  EndJob(j.pCtx);
  EXPECT_TRUE(out.Bytes() == Cat({hdr, B({0x01, 't'}), tail, B({0x0C, 0x00}), hdr, B({0x02, 0x22, 0x0C, 0x00}),
                                  kReset, Zeros(4096)}));
}

TEST(HoldBack, TailThatCannotGrowIsWrittenEarlyAndTheByteOrderKept) {
  const ByteString hdr = PageHeader();
  HoldBackJob j;
  SetPageBufferLimit(static_cast<size_t>(kPageBufferBytes));
  ByteString tail(static_cast<size_t>(kPageBufferBytes) - 10, 0x5A);
  OutputCapture out;
  ASSERT_EQ(MInitPage_INK(&j.job, &j.page), 0);
  WriteOutput(j.pCtx, "\x01", 1);
  j.pCtx->nPageBufFlags |= kPageBufCollecting;
  WriteOutput(j.pCtx, tail.data(), tail.size());
  const ByteString more(20, 0x6B);
  WriteOutput(j.pCtx, more.data(), more.size());  // does not fit: hold-back is given up for this page
  EXPECT_EQ(j.pCtx->nPageBufFlags & kPageBufCollecting, 0);
  EXPECT_EQ(j.pCtx->nPageBufStartPos, std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(out.Bytes() == Cat({hdr, B({0x01}), tail, more}));
  ASSERT_EQ(MEndPage_INK(&j.page), 0);  // the form feed goes straight out
  const ByteString head = out.Bytes();
  Page(&j, B({0x02}), B({0x22}));  // the next page holds back again
  EXPECT_TRUE(out.Bytes() == Cat({head, B({'t'}), hdr, B({0x02})}));
  EndJob(j.pCtx);
  EXPECT_TRUE(out.Bytes() == Cat({head, B({'t'}), hdr, B({0x02, 0x22, 0x0C, 0x00}), kReset, Zeros(4096)}));
  SetPageBufferLimit(0);
}
