-- New confirmed accounts are paced per requesting address range as well as in all: each
-- confirmation keeps the range of the request that made it (an IPv4 /24, an IPv6 /48), so the
-- service can refuse one range more than its share of the hour and one requester cannot take the
-- whole pace (the waiting list takes the rest). The share itself is a setting of the service.

alter table zemro_private.confirmations add column requester cidr;
create index confirmations_requester on zemro_private.confirmations (requester, confirmed_at);

-- The range an address belongs to for this count.
create function zemro_private.requester_range(p_address inet) returns cidr
language sql immutable set search_path = '' as $$
  select network(set_masklen(p_address, case family(p_address) when 4 then 24 else 48 end))::cidr
$$;

-- Counts one confirmation against the hour's pace and the requester's range (none for a request
-- whose address is not known), forgetting those of earlier days.
drop function zemro_private.count_confirmation();
create function zemro_private.count_confirmation(p_requester inet) returns void
language sql security definer set search_path = '' as $$
  delete from zemro_private.confirmations where confirmed_at < now() - interval '1 day';
  insert into zemro_private.confirmations (requester) values (zemro_private.requester_range(p_requester));
$$;

-- Whether the range of this address may have one more confirmation within the window.
create function zemro_private.range_open(p_requester inet, p_max bigint, p_window_seconds double precision) returns boolean
language sql stable security definer set search_path = '' as $$
  select count(*) < p_max from zemro_private.confirmations
   where requester = zemro_private.requester_range(p_requester) and confirmed_at > now() - make_interval(secs => p_window_seconds)
$$;

revoke execute on function zemro_private.requester_range(inet), zemro_private.count_confirmation(inet),
  zemro_private.range_open(inet, bigint, double precision) from public;
