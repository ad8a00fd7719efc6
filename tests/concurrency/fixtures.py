"""The small hand-written world that the tests of visitors at the same time
start from, and the checks of a world's shape that they share."""

from undermoot import parse_world, put_cavern

# The world most cases start from:
#   1 HALL   (by ANN)  tunnels to 2         wall: OLD LINE
#   2 CELLAR (by BEN)  tunnels to 1 and 3
#   3 ATTIC  (by CAT)  tunnels to 2
HALL = dict(name="HALL", tunnels=[2], creator="ANN", wall=["OLD LINE"])
CELLAR = dict(name="CELLAR", tunnels=[1, 3], creator="BEN")
ATTIC = dict(name="ATTIC", tunnels=[2], creator="CAT")


def world_image(*caverns, over=b""):
    """A data file holding (number, fields) caverns, written in that order
    over the file `over`; a shorter text leaves the tail of what it covers."""
    image = bytearray(over)
    for number, fields in caverns:
        put_cavern(image, number, **fields)
    return bytes(image)


def changed(fields, **new):
    result = dict(fields)
    result.update(new)
    return result


START = world_image((1, HALL), (2, CELLAR), (3, ATTIC))


def check_shape(test, data):
    """No tunnel into rock: every tunnel leads to a used cavern, tunnels are
    front-filled, and the used caverns lie together from 1 up."""
    world = parse_world(data)
    used = [n for n, c in world.items() if c.used]
    test.assertEqual(used, list(range(1, len(used) + 1)))
    for number, cavern in world.items():
        exits = cavern.exits()
        test.assertEqual(cavern.tunnels, exits + [0] * (6 - len(exits)), "cavern %d" % number)
        for t in exits:
            test.assertIn(t, used, "cavern %d tunnels into rock" % number)
