bad = { $n ->
  [one] x
}
-term = t
  junk
ok = fine
