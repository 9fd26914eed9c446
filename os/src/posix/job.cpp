/*
 * Answers not_in_job every time, without asking the system for anything.
 */
#include "os/job.hpp"

namespace tarvo::os {

JobMembership process_job_membership() { return JobMembership::not_in_job; }

}  // namespace tarvo::os
