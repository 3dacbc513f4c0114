// The three kinds of destination (FTP servers, network shares, Qiniu buckets) described once for
// both front ends: what the operator calls them, the console page's messages and list cells, how
// a stored record becomes a form, and the operations that list, read, save, delete and test them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/said.h"
#include "internal/store/destinations.h"

namespace mcservice {

// What one kind is called, and what its console page says when no row is chosen.
struct KindNames {
  const char* group;    // kelvarctl's command group and link kind: "ftp"
  const char* id_name;  // the ID in kelvarctl's usage messages: "FTP ID"
  const char* choose_to_edit;
  const char* choose_to_delete;
  const char* confirm_delete;
  const char* choose_to_test;
};

// The operation set of one kind.
template <class Record, class Form>
struct KindOperations {
  std::vector<Record> (*all)();  // secrets left out
  utils::Result<Record> (*load)(int64_t id);
  utils::Result<int64_t> (*save)(const Form& form);
  utils::Status (*remove)(int64_t id);
  // A form with an id tests the stored destination; id 0 exactly the form's values.
  utils::Status (*test)(const Form& form);
  // The console's add, change and test, each with the message it shows.
  PageSaid (*page_add)(const Form& form);
  PageSaid (*page_edit)(const Form& form);
  PageSaid (*page_test)(const Form& form);
};

template <class RecordT, class FormT>
struct DestinationKind {
  using Record = RecordT;
  using Form = FormT;

  const KindNames& names;
  KindOperations<Record, Form> operations;
  // The form that edits a stored record; its secret stays empty, so an edit keeps the stored one.
  Form (*form_of)(const Record& record);
  // The first failing check of a form before it is saved, or empty.
  std::string (*check)(const Form& form);
  // The cells of the console's list, in the order of its columns.
  std::vector<std::string> (*cells)(const Record& record);
  // Where its backups go, as a link names it: "host:port/path", the share, the bucket.
  std::string (*where)(const Record& record);
  std::string Record::*secret;
};

using FtpKind = DestinationKind<models::Ftp, FtpForm>;
using ShareKind = DestinationKind<models::NetShare, NetShareForm>;
using BucketKind = DestinationKind<models::QiNiu, QiNiuForm>;

const FtpKind& FtpServers();
const ShareKind& NetworkShares();
const BucketKind& QiniuBuckets();

}  // namespace mcservice
