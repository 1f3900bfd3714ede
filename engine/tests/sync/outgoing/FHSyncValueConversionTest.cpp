// Recorded bucket values in the service's JSON form, including related records named by their
// URIs, which resolve to the remote identifier or to a client identifier.
#include "FHSyncOutgoingTestSupport.h"

namespace {

// Wraps the manager's conversion so that a test can compare it as text. An empty optional becomes
// "(nothing)", which stays distinct from a JSON null, printed as "null".
class FHSyncValueConversionTest : public FHSyncOutgoingTest {
 protected:
  // The JSON text of the conversion, "(nothing)" when nothing is sent.
  std::string convert(const std::optional<FHValue>& value, const FHManagedObject::Ptr& record,
                      const std::string& key) {
    std::string out;
    // The conversion runs on the manager's queue, and only the serialised string leaves it.
    onQueue([&] {
      auto converted = manager().transformValue(value, record, key);
      out = converted ? boost::json::serialize(*converted) : "(nothing)";
    });
    return out;
  }
};

// An unrecorded value and a recorded null are different inputs. For taskList both give "inbox",
// but for dueDate the first sends nothing and the second sends null.
TEST_F(FHSyncValueConversionTest, EachKindOfRecordedValueHasItsWireForm) {
  auto list = synced<FHTaskList>("L-9");
  auto gone = synced<FHTaskList>("L-gone");
  // The URI is taken before the delete, so after the save it names a row that no longer exists.
  auto goneURI = FHValue(gone->objectID().URIRepresentation());
  main_->deleteObject(gone);
  saveMain();
  auto task = synced<FHTask>("t-1");
  task->setRecurrenceType(FHRecurrenceTypeWeek);
  auto plain = synced<FHTask>("t-2");
  saveMain();
  // The manager has to exist before inManager is called, since that helper returns nullptr without
  // one.
  manager();
  FHManagedObject::Ptr record, plainRecord;
  onQueue([&] {
    record = inManager<FHManagedObject>(task);
    plainRecord = inManager<FHManagedObject>(plain);
  });
  ASSERT_TRUE(record && plainRecord);

  struct Case {
    const char* key;
    std::optional<FHValue> value;
    std::string expected;
  };
  // The due date ends in .75 seconds, and the fraction is dropped in the expected text.
  const std::vector<Case> cases = {
      {"taskList", std::nullopt, R"("inbox")"},
      {"taskList", FHValue(), R"("inbox")"},
      {"taskList", FHValue(list->objectID().URIRepresentation()), R"("L-9")"},
      {"taskList", goneURI, "(nothing)"},
      {"dueDate", std::nullopt, "(nothing)"},
      {"dueDate", FHValue(), "null"},
      {"dueDate", FHValue(FHDate::dateWithTimeIntervalSince1970(1367922030.75)),
       R"("2013-05-07T10:20:30Z")"},
      {"starred", FHValue(true), "true"},
      {"orderIndexDouble", FHValue(2.5), boost::json::serialize(boost::json::value(2.5))},
      {"recurrenceCountInt", FHValue(3), "3"},
      // The task's current type decides, whatever number was recorded.
      {"recurrenceTypeInt", FHValue(1), R"("week")"},
      {"title", FHValue("Milk"), R"("Milk")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert(c.value, record, c.key), c.expected)
        << c.key << " " << (c.value ? c.value->description() : "-");
  // This task was given no recurrence type, so a recorded 0 becomes null rather than a type name.
  EXPECT_EQ(convert(FHValue(0), plainRecord, "recurrenceTypeInt"), "null");

  // The count is still zero after the whole table, so the deleted list was passed over without
  // this report. The single report expected below therefore comes from the bytes value.
  EXPECT_EQ(reportsContaining("something is seriously wrong"), 0u);
  EXPECT_EQ(convert(FHValue(FHBytes{1, 2}), record, "note"), "(nothing)");
  EXPECT_EQ(reportsContaining("Not able to parse the change sets, something is seriously wrong!"),
            1u);
}

// The list is inserted without a remote identifier, so the conversion has to assign a client
// identifier to have something to send.
TEST_F(FHSyncValueConversionTest, ARelatedRecordWithoutIdentifiersIsGivenAClientIdentifier) {
  auto list = FHTaskList::insertInManagedObjectContext(main_);
  saveMain();
  auto task = synced<FHTask>("t-1");
  auto& sync = manager();
  onQueue([&] {
    auto context = sync.managedObjectContext();
    auto theirList =
        std::dynamic_pointer_cast<FHTaskList>(context->existingObjectWithID(list->objectID()));
    auto theirTask =
        std::dynamic_pointer_cast<FHTask>(context->existingObjectWithID(task->objectID()));
    ASSERT_TRUE(theirList && theirTask);
    // Clearing is done on the manager's own copy, the one the conversion resolves the URI to.
    theirList->setClientID(std::nullopt);

    auto converted =
        sync.transformValue(FHValue(list->objectID().URIRepresentation()), theirTask, "taskList");

    ASSERT_TRUE(converted && converted->is_string());
    // The identifier must be stored on the list as well as returned, or a second conversion would
    // name the same list differently.
    auto clientID = theirList->clientID();
    ASSERT_TRUE(clientID);
    EXPECT_EQ(std::string(converted->get_string()), *clientID);
    EXPECT_EQ(clientID->rfind("localId:Mac:u-1:List:", 0), 0u) << *clientID;
    // Asked again, the list keeps the identifier it was given.
    EXPECT_EQ(
        *sync.transformValue(FHValue(list->objectID().URIRepresentation()), theirTask, "taskList"),
        *converted);
  });
}

}  // namespace
