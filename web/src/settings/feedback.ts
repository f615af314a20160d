// Feedback to the makers: one POST to the web service, with the session's
// token when signed in so that a reply can reach the account.
import { webApiUrl } from '../cloud/client';

/** The most a person can type into the form. */
export const FEEDBACK_MAX_LENGTH = 5000;

export interface FeedbackForm {
  message: string;
  email: string;
  /** The hidden field people never reach; anything in it marks the sender as not a person. */
  website: string;
}

/** The request body: message and email trimmed, the hidden field as it came. */
export function feedbackBody(form: FeedbackForm): { message: string; email: string; website: string } {
  return { message: form.message.trim(), email: form.email.trim(), website: form.website };
}

/** Whether the form can be sent: a text that is not only white space. */
export const canSendFeedback = (message: string): boolean => message.trim() !== '';

/** The service could not be reached at all (offline, no name lookup, refused connection), as against a refusal. */
export class FeedbackNetworkError extends Error {
  constructor(cause: unknown) {
    super('feedback: the service could not be reached', { cause });
    this.name = 'FeedbackNetworkError';
  }
}

/**
 * Sends the form; resolves when the service took it, rejects with `FeedbackNetworkError` when the
 * request never reached the service, else with an error naming the refusal's status.
 */
export async function sendFeedback(form: FeedbackForm, token: string | null | undefined, fetcher: typeof fetch = fetch): Promise<void> {
  let reply: Response;
  try {
    reply = await fetcher(webApiUrl('/api/feedback'), {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(feedbackBody(form)),
    });
  } catch (error) {
    throw new FeedbackNetworkError(error);
  }
  if (!reply.ok) throw new Error(`feedback ${reply.status}`);
}
