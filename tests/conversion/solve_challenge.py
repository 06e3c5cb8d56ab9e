"""Runs yt-dlp's own challenge solver, as its site extractor does, on a player
script given by address, and prints the answers as one JSON line on stdout:

    python3 solve_challenge.py PLAYER_URL N_CHALLENGE SIG_CHALLENGE -- YT_DLP_OPTIONS...

YT_DLP_OPTIONS are parsed by yt-dlp itself (the runtime, --remote-components,
--cache-dir a conversion gets), and the requests go through the extractor's
own challenge director, so provider choice, script sources, the npm fetch
and the "skipped" warnings are yt-dlp's. The environment (DENO_DIR, the
registry) reaches the runtime unchanged. Exit code 0 when both were solved,
1 when not (yt-dlp's warnings then say why, on stderr).
"""
import json
import sys

import yt_dlp
from yt_dlp.extractor.youtube.jsc.provider import (
    JsChallengeRequest,
    JsChallengeType,
    NChallengeInput,
    SigChallengeInput,
)


def main(argv):
    split = argv.index('--')
    player_url, n_challenge, sig_challenge = argv[:split]
    options = yt_dlp.parse_options(argv[split + 1:]).ydl_opts
    with yt_dlp.YoutubeDL(options) as ydl:
        ie = ydl.get_info_extractor('Youtube')
        ie.initialize()
        requests = [
            JsChallengeRequest(JsChallengeType.N, NChallengeInput(player_url, [n_challenge]), 'solverTest1'),
            JsChallengeRequest(JsChallengeType.SIG, SigChallengeInput(player_url, [sig_challenge]), 'solverTest1'),
        ]
        answers = {}
        for request, response in ie._jsc_director.bulk_solve(requests):
            answers[request.type.value] = response.output.results
    print(json.dumps(answers, sort_keys=True))
    return 0 if len(answers) == 2 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
