import { describe, expect, it } from 'vitest';
import { MalformedReplyError } from './malformedReply';

describe('MalformedReplyError', () => {
  it.each(['ssh.hosts.list', 'plugins.run', 'keepass.entries.list'])(
    'names %s and nothing else',
    (request) => {
      const error = new MalformedReplyError(request);
      expect(error).toBeInstanceOf(Error);
      expect(error.name).toBe('MalformedReplyError');
      expect(error.message).toBe(`the daemon sent a ${request} reply this client cannot read`);
      expect(error.request).toBe(request);
    },
  );
});
