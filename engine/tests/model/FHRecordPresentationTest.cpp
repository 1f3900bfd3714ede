// What records show: the texts of a task's recurrence and a reminder, an event's rendered
// message with its caches kept on the record, a user's decoded picture.
#include "../store/FHStoreTestSupport.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHStringTable.h"

namespace {

// Checks what records derive for display and the caches they keep for it. SetUp installs a lookup
// with two templates, so the expected texts do not depend on a real string table, then opens a
// store and context. TearDown removes the lookup first, since it is set through a free function
// and is not bound to the fixture's lifetime.
class FHRecordPresentationTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    FHSetStringLookup([](const std::string& key) -> std::optional<std::string> {
      // The placeholder takes the recurrence count, so a count of 3 gives "every 3 weeks". Other
      // keys have no entry here.
      if (key == "label_repeat_every_week_$_plural") return "every %@ weeks";
      if (key == "label_remind_me_at_$") return "remind me at %@";
      return std::nullopt;
    });
    store_ = openStore();
    context_ = contextOn(store_);
  }
  void TearDown() override {
    FHSetStringLookup(nullptr);
    FHStoreTest::TearDown();
  }
  std::shared_ptr<FHPersistentStoreCoordinator> store_;
  FHManagedObjectContext::Ptr context_;
};

// A 1x1 opaque red PNG.
const FHBytes kRedPixel = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                           0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                           0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
                           0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
                           0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00,
                           0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST_F(FHRecordPresentationTest, TaskAndReminderTextsComeFromTheirValues) {
  auto task = FHTask::insertInManagedObjectContext(context_.get());
  task->setRecurrenceType(FHRecurrenceTypeWeek);
  task->setRecurrenceCount(3);
  EXPECT_EQ(task->recurrenceAsLocalizedString(), "every 3 weeks");

  auto reminder = FHReminder::insertInManagedObjectContext(context_.get());
  reminder->setDate(FHDate::dateWithTimeIntervalSince1970(1368000000));  // 08:00 UTC
  // Only the start of the text is compared; the wording of the date after it is left open.
  EXPECT_EQ(reminder->localizedRemindMeAtStringForTimeZone(0).rfind("remind me at ", 0), 0u);
  // The fixed date lies in 2013, so this holds whenever the clock reads later than that.
  EXPECT_TRUE(reminder->isReminderDateInPast());
}

TEST_F(FHRecordPresentationTest, AnEventKeepsItsRenderedCachesAndTheySurviveASave) {
  auto event = FHEvent::insertInManagedObjectContext(context_.get());
  event->setMessage(std::string("Ann shared Groceries with you"));
  EXPECT_TRUE(event->attributedStringCache().isNull());
  // Asking for the height also fills both caches on the record, which were null or unset until
  // then.
  long height =
      event->heightForEventMessageAttributedStringWithWidth(255, "HelveticaNeue", "Helvetica", 13);
  EXPECT_GT(height, 0);
  EXPECT_TRUE(event->attributedStringCache().isDictionary());
  EXPECT_TRUE(event->attributedStringHeightCache().isDictionary());
  ASSERT_FALSE(context_->save());

  // A separate context builds its own instance of the event, so the caches compared below come
  // from the store.
  auto reader = contextOn(store_);
  auto found = fetch(*reader, "Event");
  ASSERT_EQ(found.size(), 1u);
  auto stored = std::dynamic_pointer_cast<FHEvent>(found[0]);
  EXPECT_EQ(stored->attributedStringHeightCache(), event->attributedStringHeightCache());
  // Read from the stored cache: the same height, no rebuild needed.
  EXPECT_EQ(
      stored->heightForEventMessageAttributedStringWithWidth(255, "HelveticaNeue", "Helvetica", 13),
      height);
  // Reading through a stored cache must not dirty the record. Writing the caches again would show
  // up here as a change.
  EXPECT_FALSE(stored->hasChanges());
}

TEST_F(FHRecordPresentationTest, APictureIsDecodedOnceAndAgainAfterNewData) {
  auto image = FHImage::insertInManagedObjectContext(context_.get());
  // Without data there is no picture, and asking for one is not an error.
  EXPECT_FALSE(image->scaledImage());
  image->setImageData(kRedPixel);
  auto decoded = image->scaledImage();
  ASSERT_TRUE(decoded);
  // This compares pointers: the second call has to return the very same object.
  EXPECT_EQ(image->scaledImage(), decoded) << "kept";
  image->setImageData(kRedPixel);
  // The bytes are identical, so setting data drops the decoded picture without comparing contents.
  // `decoded` still holds the old object, so its address cannot be reused and the pointers must
  // differ.
  EXPECT_NE(image->scaledImage(), decoded) << "new data is decoded anew";
}

}  // namespace
