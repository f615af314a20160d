// Checks every message's payload before the inbox lists it: a payload from
// the cloud or the local agent inbox is outside input, so one that is too
// large or malformed is set aside instead of reaching the review or the
// automatic import.

import {
  envelopeType,
  InboxPayloadError,
  PAYLOAD_LIMIT,
  payloadBytes,
  validateInboxPayload,
  type ChangeEnvelope,
} from '../../model/change';
import { errorText, isPlainObject } from '../../model/values';

const nonBlank = (value: unknown): boolean => typeof value === 'string' && value.trim() !== '';
const text = (value: unknown): boolean => typeof value === 'string';
const optionalText = (value: unknown): boolean => value === undefined || typeof value === 'string';
const textList = (value: unknown): boolean => Array.isArray(value) && value.every((entry) => typeof entry === 'string');
const target = (value: unknown): boolean =>
  isPlainObject(value) && (nonBlank(value.id) || nonBlank(value.title)) && optionalText(value.category_path);

function validOp(op: unknown): boolean {
  if (!isPlainObject(op)) return false;
  switch (op.kind) {
    case 'add_page':
      return isPlainObject(op.node) && text(op.node.title) && nonBlank(op.node.body_md) && (op.from === undefined || target(op.from));
    case 'update_page': {
      if (!target(op.target)) return false;
      const fields = ['body_md', 'summary', 'tags', 'links', 'verified'].filter((f) => op[f] !== undefined);
      return (
        fields.length > 0 &&
        optionalText(op.body_md) &&
        optionalText(op.summary) &&
        (op.tags === undefined || textList(op.tags)) &&
        (op.links === undefined || textList(op.links)) &&
        (op.verified === undefined || typeof op.verified === 'boolean')
      );
    }
    case 'edit_quizzes':
      return (
        target(op.target) &&
        (Array.isArray(op.replace) || Array.isArray(op.remove) || Array.isArray(op.add)) &&
        (op.replace === undefined || Array.isArray(op.replace)) &&
        (op.remove === undefined || textList(op.remove)) &&
        (op.add === undefined || Array.isArray(op.add))
      );
    case 'move':
      return target(op.target) && (op.to_category_path !== undefined || op.position !== undefined) && optionalText(op.to_category_path);
    case 'merge':
      return target(op.from) && target(op.into);
    case 'delete':
      return target(op.target);
    case 'rename':
      return target(op.target) && (op.new_title !== undefined || op.new_category_path !== undefined) && optionalText(op.new_title) && optionalText(op.new_category_path);
    default:
      return false;
  }
}

/**
 * The payload when it is within the size limit and well formed for its type;
 * throws InboxPayloadError otherwise. The payload itself is not changed.
 */
export function checkEnvelope(payload: unknown): ChangeEnvelope {
  if (!isPlainObject(payload)) throw new InboxPayloadError('not_object', 'payload must be an object');
  if (payloadBytes(payload) > PAYLOAD_LIMIT) throw new InboxPayloadError('too_large', 'payload exceeds 256KB');
  const type = envelopeType(payload);
  switch (type) {
    case 'ingest':
      validateInboxPayload(payload);
      break;
    case 'changeset': {
      if (!Array.isArray(payload.ops)) throw new InboxPayloadError('bad_ops', 'payload.ops must be an array');
      const bad = payload.ops.findIndex((op) => !validOp(op));
      if (bad >= 0) throw new InboxPayloadError('bad_op', `operation ${bad + 1} of the changeset is malformed`);
      break;
    }
    case 'import':
      if (!nonBlank(payload.title) || !nonBlank(payload.volumeId) || !nonBlank(payload.versionId)) {
        throw new InboxPayloadError('bad_import', 'an import needs a title, a volume and a version');
      }
      break;
    case 'translation':
      if (!nonBlank(payload.title) || !nonBlank(payload.lang) || !nonBlank(payload.body_md)) {
        throw new InboxPayloadError('bad_translation', 'a translation needs a title, a language and a body');
      }
      break;
    default:
      throw new InboxPayloadError('unknown_type', `unknown payload type "${type}"`);
  }
  return payload as unknown as ChangeEnvelope;
}

/** The reason a payload was refused, for the set-aside notice. */
export function refusalReason(error: unknown): string {
  return errorText(error);
}
