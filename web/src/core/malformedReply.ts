// The error for a reply that is not the documented shape. Its message names only the request:
// a reply holds host names, user names and paths, and an error's text travels further than the
// screen it started on.

export class MalformedReplyError extends Error {
  readonly request: string;

  constructor(request: string) {
    super(`the daemon sent a ${request} reply this client cannot read`);
    this.name = 'MalformedReplyError';
    this.request = request;
  }
}
