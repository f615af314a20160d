-- How long the latest mails took to send (the service keeps nine): a sign-up that mails nothing,
-- its address mailed a moment ago, answers no sooner, and a restarted service starts from these,
-- where it answered such sign-ups at once until its first mail went, telling anyone who signed up
-- an address that it had been mailed within the minute before the restart.
create table if not exists zemro_private.mail_sends (
  id bigint generated always as identity primary key,
  ms double precision not null
);
