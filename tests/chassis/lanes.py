"""The crosspoint's wiring: which port of the two crosspoint chips each card lane is wired to.

Written from the board's wiring on its own, by slot; nothing here is shared with the daemon, so
a lane the daemon's table puts on a wrong port shows up as a failing comparison.

Input cards sit in slots 0-19 and the odd slots 21-59; each lane 0-3 reaches both chips.
Output cards sit in the even slots 20-58: slots 20-38 on chip 0, slots 40-58 on chip 1 (the
same port numbers); lane n is the card's scaler n. The control card, the auxiliary board and
the multiviewer have fixed lanes of their own.
"""

CTRL_CARD = (159, 151, 0)
AUX_CARD = (143,)
MVR_CARD = (9,)

# slot  chip-0 ports of lanes 0-3 | chip-1 ports of lanes 0-3
_INPUT = """
 0    5 144 155   6 |   5 144 155   6
 1  136 152 147  13 | 136 152 147  13
 2  138 120 139  29 | 138 120 139  29
 3  128 122 123  14 | 128 122 123  14
 4  145 104 107  45 | 145 104 107  45
 5  154 112  91  21 | 154 112  91  21
 6  129 106  75  30 | 129 106  75  30
 7  153  96  59  31 | 153  96  59  31
 8  146  98  43  37 | 146  98  43  37
 9  113  90  27  46 | 113  90  27  46
10  137  88  19  47 | 137  88  19  47
11  130  82  11  53 | 130  82  11  53
12  131  80   3  61 | 131  80   3  61
13  121  72   7  63 | 121  72   7  63
14  114  64  15  69 | 114  64  15  69
15  115  66  23  77 | 115  66  23  77
16  105  58  39  79 | 105  58  39  79
17   97  56  55  85 |  97  56  55  85
18   99  48  71 101 |  99  48  71 101
19   89  42  87  95 |  89  42  87  95
21   40  12  81 103 |  40  12 103  81
23   24  36  83 119 |  24  36 119  83
25   26  60  73 135 |  26  60 135  73
27   10  76  74 143 |  10  76 143  74
29    0  92  57 151 |   0  92 151  57
31   32 116  67 159 |  32 116 159  67
33    8 140  65  93 |   8 140  93  65
35   16   4  50 110 |  16   4 110  50
37   22  28  51 111 |  22  28 111  51
39   38  20  49 109 |  38  20 109  49
41  149   1 134 148 | 150 156   9 157
43  157   9 156 150 | 148 134   1 149
45   62  52  35 127 | 125  33 158   2
47   54  44  34 126 | 124 132 102 100
49   86  78  18 142 | 133  25 141  17
51   68  70  41 117 | 108 118  84  94
53  100 102  25 133 | 126  34 117  41
55   94  84  33 125 |  78  86  52  62
57  132 124  17 141 | 127  35 142  18
59  118 108   2 158 |  70  68  44  54
"""

# slot chip  ports of lanes 0-15
_OUTPUT = """
20 0  121 151 107 149 105 135  88 119   1   2  18   9   0   3  17  34
22 0   50 103  73  87  43  71 148  55  19  16  32  33  49  35  51  48
24 0  132  39 150  23 116  21 134   7  64  65  80  67  96  81  97  83
26 0  142   5  57 133  27 118  41 110  99  82  98 113 129 115 114 112
28 0  139 117 123 102 152 108 138 101 130 131 147 145 128 146 155 144
30 0  136  86 122  94 120  85 106  70  26 137  11 153  25 154 126 156
32 0  104  78  90  76  91  69  89  68 158 159 143 157 141 140 124 127
34 0   66  62  74  53  75  52  72  44 111 125 100 109  93  95  79  84
36 0   58  37  59  38  56  14  40  36  77  92  63  54  61  60  30  47
38 0   42  22  24  20  10   6   8   4  31  45  29  46  12  15  28  13
40 1  121 151 107 149 105 135  88 119   1   2  18   9   0   3  17  34
42 1   50 103  73  87  43  71 148  55  19  16  32  33  49  35  51  48
44 1  132  39 150  23 116  21 134   7  64  65  80  67  96  81  97  83
46 1  142   5  57 133  27 118  41 110  99  82  98 113 129 115 114 112
48 1  139 117 123 102 152 108 138 101 130 131 147 145 128 146 155 144
50 1  136  86 122  94 120  85 106  70  26 137  11 153  25 154 126 156
52 1  104  78  90  76  91  69  89  68 158 159 143 157 141 140 124 127
54 1   66  62  74  53  75  52  72  44 111 125 100 109  93  95  79  84
56 1   58  37  59  38  56  14  40  36  77  92  63  54  61  60  30  47
58 1   42  22  24  20  10   6   8   4  31  45  29  46  12  15  28  13
"""


def _load_input():
    lanes = {}
    for line in _INPUT.strip().splitlines():
        head, chip1 = line.split('|')
        slot, *chip0 = (int(x) for x in head.split())
        lanes[slot] = (tuple(chip0), tuple(int(x) for x in chip1.split()))
    return lanes


def _load_output():
    lanes = {}
    for line in _OUTPUT.strip().splitlines():
        slot, chip, *ports = (int(x) for x in line.split())
        lanes[slot] = (chip, tuple(ports))
    return lanes


INPUT_LANES = _load_input()    # slot -> (ports on chip 0, ports on chip 1), lanes 0-3
OUTPUT_LANES = _load_output()  # slot -> (chip, ports of lanes 0-15)
