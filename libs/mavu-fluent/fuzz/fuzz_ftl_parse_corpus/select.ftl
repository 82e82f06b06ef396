brand = Mavu Remote
# comment
items = { $n ->
    [one] { $n } item
    [1] exact
   *[other] { $n } items
}
ref = { brand } { "lit" } { 5 }
