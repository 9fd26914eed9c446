#pragma once
// Whether this process runs inside a job object that would end the processes it starts when it
// ends. Any thread.
//
// Linux: there are no job objects; a process started in a session of its own outlives its
// starter, so the answer is always "not in a job".
namespace tarvo::os {

enum class JobMembership { not_in_job, in_job, unreadable };

JobMembership process_job_membership();

}  // namespace tarvo::os
