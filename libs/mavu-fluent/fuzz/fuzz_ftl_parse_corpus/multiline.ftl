a =
    one
      two

    three
{ $name }
    .attr = x
b = { $kind ->
   *[control] c { $this ->
        [mac] Mac
       *[pc] PC
    }
    [view] v
}
